/*
 * Runs the JSON parser in event mode to file each number's text under the JSON pointer of its
 * place, and works out a whole number from such a text by arithmetic on its digits, with no double
 * in between. readJSONNumberTexts feeds the parser's events to a collector, which tracks the open
 * objects and arrays and fills a JSONNumberTexts. A caller then looks a text up by pointer and
 * passes it to exactIntegerOfJSONNumberText. Lookups match only if their pointers are escaped as
 * the collector escapes them, so both should come from jsonPointerToMember and
 * jsonPointerToElement.
 */
#include "common/json_number_text.h"

#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace ostrel {
namespace {

// An exponent beyond this already puts any number of the bounded documents
// far outside every range asked about; larger ones are held at it.
constexpr std::int64_t kExponentBound = 1'000'000'000;
constexpr int kDecimalBase = 10;

// The key "a/b" becomes "/a~1b"; unescaped, it would share a pointer with member "b" of "a". Going
// character by character keeps the '~' of an escape from being escaped again.
void appendEscaped(std::string& pointer, std::string_view token) {
  pointer += '/';
  for (const char c : token) {
    if (c == '~') {
      pointer += "~0";
    } else if (c == '/') {
      pointer += "~1";
    } else {
      pointer += c;
    }
  }
}

// Follows the parser's events, keeping the place of the next value, and
// records each number's text there.
class NumberTextCollector {
 public:
  using Number = Json::number_float_t;

  explicit NumberTextCollector(JSONNumberTexts& texts) : texts_(texts) {}

  bool null() { return skipPlace(); }
  bool boolean(bool) { return skipPlace(); }
  // An integer token's text is its value in decimal (the lexer keeps no other).
  bool number_integer(Json::number_integer_t value) { return addText(std::to_string(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return addText(std::to_string(value)); }
  bool number_float(Number, const std::string& text) { return addText(text); }
  bool string(std::string&) { return skipPlace(); }
  bool binary(Json::binary_t&) { return skipPlace(); }
  bool start_object(std::size_t) {
    // place() runs before the new frame is pushed, so it still sees the parent and takes the
    // parent's next index or current key.
    frames_.push_back(Frame{false, 0, {}, place()});
    return true;
  }
  bool key(std::string& name) {
    // The key arrives before its value and stays in the frame until the next one, so place() can
    // read it when the value comes.
    frames_.back().key = name;
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    frames_.push_back(Frame{true, 0, {}, place()});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Frame {
    bool array;
    std::size_t nextIndex;
    std::string key;
    std::string pointer;
  };

  // In an array this uses up an index, so it must run once per value; a second call would shift
  // the places of all later elements.
  std::string place() {
    if (frames_.empty()) return {};
    Frame& frame = frames_.back();
    if (frame.array) return jsonPointerToElement(frame.pointer, frame.nextIndex++);
    return jsonPointerToMember(frame.pointer, frame.key);
  }
  // Values that are not numbers still take up an array index: in [null, 5] the 5 belongs at "/1".
  // Members of an object need no such step, since each brings its own key.
  bool skipPlace() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().nextIndex;
    return true;
  }
  bool addText(std::string text) {
    texts_.add(place(), std::move(text));
    return true;
  }

  JSONNumberTexts& texts_;
  std::vector<Frame> frames_;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void JSONNumberTexts::add(std::string pointer, std::string text) { texts_[std::move(pointer)] = std::move(text); }

// The result points into the map, so it must not outlive this object.
const std::string* JSONNumberTexts::find(std::string_view pointer) const {
  const auto found = texts_.find(pointer);
  return found == texts_.end() ? nullptr : &found->second;
}

JSONNumberTexts JSONNumberTexts::below(std::string_view pointer) const {
  JSONNumberTexts result;
  // Pointers that share a prefix lie together in the sorted map, so the walk starts at the first
  // candidate and ends at the first one without the prefix. A sibling such as "/rect-a" is skipped
  // rather than ending the walk, because '-' sorts before '/' and "/rect/x" may still follow.
  for (auto entry = texts_.lower_bound(pointer); entry != texts_.end(); ++entry) {
    const std::string_view place = entry->first;
    if (place.substr(0, pointer.size()) != pointer) break;
    const std::string_view rest = place.substr(pointer.size());
    // "/rect" holds "/rect/x" and "/rect" itself, never "/rectangle".
    if (!rest.empty() && rest.front() != '/') continue;
    result.add(std::string(rest), entry->second);
  }
  return result;
}

std::string jsonPointerToMember(std::string_view parent, std::string_view key) {
  std::string pointer(parent);
  appendEscaped(pointer, key);
  return pointer;
}

std::string jsonPointerToElement(std::string_view parent, std::size_t index) {
  std::string pointer(parent);
  pointer += '/';
  pointer += std::to_string(index);
  return pointer;
}

std::optional<JSONNumberTexts> readJSONNumberTexts(std::string_view text, const JSONReadLimits& limits) {
  // The parser takes a NUL byte for the end of its input, so text behind one would go unread; it
  // is refused here instead.
  if (text.size() > limits.maxBytes || text.find('\0') != std::string_view::npos) return std::nullopt;
  JSONNumberTexts texts;
  NumberTextCollector collector(texts);
  // The parser keeps its own stack, so a deep document does not recurse.
  if (!Json::sax_parse(text.begin(), text.end(), &collector)) return std::nullopt;
  return texts;
}

std::optional<std::int64_t> exactIntegerOfJSONNumberText(std::string_view text, std::int64_t minimum,
                                                         std::int64_t maximum) {
  std::size_t at = 0;
  const bool negative = at < text.size() && text[at] == '-';
  if (negative) ++at;
  // The significant digits, integer and fraction together, and the power of
  // ten that scales them.
  std::string digits;
  const std::size_t integerStart = at;
  while (at < text.size() && isDigit(text[at])) digits += text[at++];
  const std::size_t integerLength = at - integerStart;
  // JSON wants at least one digit and no leading zero: "0" passes, "-" and "08" do not.
  if (integerLength == 0 || (integerLength > 1 && text[integerStart] == '0')) return std::nullopt;
  std::int64_t exponent = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t fractionStart = at;
    while (at < text.size() && isDigit(text[at])) digits += text[at++];
    if (at == fractionStart) return std::nullopt;
    // Each fraction digit lowers the power of ten by one: "0.8e1" gives the digits "08" and -1,
    // which its written exponent brings back to 0.
    exponent -= static_cast<std::int64_t>(at - fractionStart);
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negativeExponent = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negativeExponent = text[at++] == '-';
    const std::size_t exponentStart = at;
    std::int64_t written = 0;
    while (at < text.size() && isDigit(text[at])) {
      // Growth stops once the bound is reached, so the value stays below ten times the bound and
      // cannot overflow. The remaining digits are still consumed, or the check for the end of the
      // text would refuse them.
      if (written < kExponentBound) written = written * kDecimalBase + (text[at] - '0');
      ++at;
    }
    if (at == exponentStart) return std::nullopt;
    exponent += negativeExponent ? -written : written;
  }
  if (at != text.size()) return std::nullopt;

  const std::size_t firstSignificant = digits.find_first_not_of('0');
  std::uint64_t magnitude = 0;
  // With no digit but zeros the value is 0 whatever the exponent, so "0.00" and "0e5" skip the
  // scaling.
  if (firstSignificant != std::string::npos) {
    // Trailing zeros move into the exponent: "800e-2" becomes 8 with exponent 0, while "8.5" stays
    // 85 with -1 and is refused. The loop stops at the latest on the first significant digit.
    std::size_t end = digits.size();
    while (digits[end - 1] == '0') --end, ++exponent;
    if (exponent < 0) return std::nullopt;  // a fraction remains
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = firstSignificant; i < end; ++i) {
      const auto digit = static_cast<std::uint64_t>(digits[i] - '0');
      // Tested before multiplying, because unsigned overflow would wrap unnoticed. With
      // 1844674407370955161 so far, a next digit of 5 just fits and 6 does not.
      if (magnitude > (kLargest - digit) / kDecimalBase) return std::nullopt;
      magnitude = magnitude * kDecimalBase + digit;
    }
    // The magnitude is at least 1 here, so the overflow test ends this loop within 20 rounds even
    // for an enormous exponent.
    for (std::int64_t i = 0; i < exponent; ++i) {
      if (magnitude > kLargest / kDecimalBase) return std::nullopt;
      magnitude *= kDecimalBase;
    }
  }
  // Checked against the range before any conversion.
  if (negative) {
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    const std::int64_t value = -static_cast<std::int64_t>(magnitude);
    if (value < minimum || value > maximum) return std::nullopt;
    return value;
  }
  // A negative maximum is ruled out first, since its conversion to unsigned would turn it into a
  // huge bound.
  if (maximum < 0 || magnitude > static_cast<std::uint64_t>(maximum)) return std::nullopt;
  const auto value = static_cast<std::int64_t>(magnitude);
  if (value < minimum) return std::nullopt;
  return value;
}

}  // namespace ostrel
