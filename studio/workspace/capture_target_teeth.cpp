/*
 * Reads tooth numbers from JSON arrays and from typed labels, and writes them back as labels with
 * runs joined. Both readers collect into a set, which sorts the teeth and drops duplicates, and
 * both refuse the whole input when one part is wrong. Labels are written from a list that has
 * passed the strict check; typed text is measured, decoded to code points and then parsed from
 * left to right without backtracking.
 */
#include "studio/workspace/capture_target_teeth.h"

#include <cmath>
#include <set>

#include "common/unicode_text.h"
#include "studio/workspace/capture_target_geometry.h"

namespace ostrel::studio {
namespace {

// Also one of the dashes the parser accepts, as the comma is one of its separators, so written
// labels can be read back within the length limit.
constexpr std::string_view kRunJoiner = "\u2013";  // en dash
constexpr std::string_view kPieceSeparator = ", ";
constexpr char32_t kHyphen = U'-';
constexpr char32_t kEnDash = U'\u2013';
constexpr char32_t kEmDash = U'\u2014';
constexpr int kDecimalBase = 10;

// The tooth an element names, when it is exactly an integer 1..32.
std::optional<int> toothOf(const Json& element, const std::string* text) {
  if (!element.is_number()) return std::nullopt;  // booleans are no numbers here
  if (!element.is_number_float()) {
    const std::optional<std::int64_t> tooth = jsonInteger(&element, kCaptureTargetFirstTooth, kCaptureTargetLastTooth);
    if (!tooth) return std::nullopt;
    return static_cast<int>(*tooth);
  }
  const double value = element.get<double>();
  // The range is tested before the cast below, because converting a double that does not fit an
  // int is undefined. 3.0 passes, 3.5 and 33.0 do not.
  if (!std::isfinite(value) || std::floor(value) != value || value < kCaptureTargetFirstTooth ||
      value > kCaptureTargetLastTooth) {
    return std::nullopt;
  }
  const int tooth = static_cast<int>(value);
  // The double may be the rounding of a text that is no integer at all.
  if (text != nullptr &&
      exactIntegerOfJSONNumberText(*text, kCaptureTargetFirstTooth, kCaptureTargetLastTooth) != tooth) {
    // For example 3.00000000000000000001, which reads as 3.0. A text without an exact integer
    // gives an empty optional, which also compares unequal.
    return std::nullopt;
  }
  return tooth;
}

bool isBlank(char32_t c) { return c == U' ' || c == U'\t'; }
bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool isDash(char32_t c) { return c == kHyphen || c == kEnDash || c == kEmDash; }
bool isSeparator(char32_t c) { return c == U',' || c == U'/'; }

// A forward cursor over the decoded text. It keeps a reference, so the text must outlive it, and
// next() may be called only when atEnd() is false.
class LabelReader {
 public:
  explicit LabelReader(const std::u32string& text) : text_(text) {}

  [[nodiscard]] bool atEnd() const { return at_ == text_.size(); }
  [[nodiscard]] char32_t next() const { return text_[at_]; }
  void advance() { ++at_; }
  void skipBlanks() {
    while (!atEnd() && isBlank(next())) ++at_;
  }
  // A tooth number: digits whose value stays within 1..32 (leading zeros allowed).
  [[nodiscard]] std::optional<int> tooth() {
    int value = 0;
    bool anyDigit = false;
    while (!atEnd() && isDigit(next())) {
      anyDigit = true;
      value = value * kDecimalBase + static_cast<int>(next() - U'0');
      // Checked after each digit, so value is at most 32 before the next step and cannot exceed
      // 329, however many digits follow. "007" gives 7. A refusal leaves the cursor inside the
      // number, so the caller has to give up.
      if (value > kCaptureTargetLastTooth) return std::nullopt;
      ++at_;
    }
    if (!anyDigit || value == 0) return std::nullopt;
    return value;
  }

 private:
  const std::u32string& text_;
  std::size_t at_ = 0;
};

// Accepts numbers or ranges separated by a comma or slash, with blanks around them. "5-3, 8/10"
// marks 3, 4, 5, 8 and 10. "3 4" and "1-2-3" are refused, because after a piece only a separator
// or the end may follow.
std::optional<std::set<int>> markedTeeth(const std::u32string& text) {
  LabelReader reader(text);
  std::set<int> marked;
  reader.skipBlanks();
  if (reader.atEnd()) return std::nullopt;
  for (;;) {
    const std::optional<int> first = reader.tooth();
    if (!first) return std::nullopt;
    reader.skipBlanks();
    int last = *first;
    if (!reader.atEnd() && isDash(reader.next())) {
      reader.advance();
      reader.skipBlanks();
      const std::optional<int> second = reader.tooth();
      if (!second) return std::nullopt;
      reader.skipBlanks();
      last = *second;
    }
    for (int tooth = std::min(*first, last); tooth <= std::max(*first, last); ++tooth) marked.insert(tooth);
    if (reader.atEnd()) return marked;
    if (!isSeparator(reader.next())) return std::nullopt;
    reader.advance();
    reader.skipBlanks();
    // A separator promises another piece, so "3," is refused.
    if (reader.atEnd()) return std::nullopt;
  }
}

}  // namespace

std::optional<std::vector<int>> captureTargetStrictToothList(const Json& teeth, const JSONNumberTexts* numberTexts) {
  // The limit counts entries before duplicates are dropped.
  if (!teeth.is_array() || teeth.empty() || teeth.size() > kCaptureTargetMaximumListEntries) return std::nullopt;
  std::set<int> set;
  for (std::size_t index = 0; index < teeth.size(); ++index) {
    const std::string* text = numberTexts != nullptr ? numberTexts->find(jsonPointerToElement("", index)) : nullptr;
    const std::optional<int> tooth = toothOf(teeth[index], text);
    if (!tooth) return std::nullopt;
    // [3, 1, 3] ends as 1, 3.
    set.insert(*tooth);
  }
  return std::vector<int>(set.begin(), set.end());
}

std::string OstrelCaptureTargetLabels(const Json& teeth) {
  const std::optional<std::vector<int>> list = captureTargetStrictToothList(teeth);
  if (!list) return {};
  std::string labels;
  // Here end is the last index of the run, inclusive: 1, 2, 3, 7 becomes "1–3, 7". Runs follow the
  // numbers alone, so 16 and 17 join although they lie in different jaws.
  for (std::size_t start = 0; start < list->size();) {
    std::size_t end = start;
    while (end + 1 < list->size() && (*list)[end + 1] == (*list)[end] + 1) ++end;
    if (!labels.empty()) labels += kPieceSeparator;
    labels += std::to_string((*list)[start]);
    if (end > start) {
      labels += kRunJoiner;
      labels += std::to_string((*list)[end]);
    }
    start = end + 1;
  }
  return labels;
}

std::vector<int> OstrelCaptureTargetTeethFromLabels(const Json& labels) {
  if (!labels.is_string()) return {};
  const std::string& text = labels.get_ref<const std::string&>();
  // The limit is in UTF-16 units, not bytes: an en dash counts as one, though it takes three bytes
  // in UTF-8.
  const std::optional<std::size_t> length = utf16Length(text);
  if (!length || *length == 0 || *length > kCaptureTargetMaximumLabelLength) return {};
  const std::optional<std::u32string> codePoints = decodeUTF8(text);
  if (!codePoints) return {};
  const std::optional<std::set<int>> marked = markedTeeth(*codePoints);
  if (!marked) return {};
  // A successful parse marks at least one tooth, so an empty result can only mean refused input.
  return {marked->begin(), marked->end()};
}

}  // namespace ostrel::studio
