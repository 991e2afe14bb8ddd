#include "common/json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "common/json_length.h"
#include "common/unicode_text.h"

namespace ostrel {
namespace {

// Walks a value about to be written and refuses non-finite numbers.
bool allNumbersFinite(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float:
      return std::isfinite(value.get<double>());
    case Json::value_t::array:
    case Json::value_t::object:
      for (const Json& element : value) {
        if (!allNumbersFinite(element)) return false;
      }
      return true;
    default:
      return true;
  }
}

// Counts what the serializer writes and keeps none of it: the measure of
// the rare values (binary, discarded) that the walk below leaves to it.
class CountingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char) override { ++count_; }
  void write_characters(const char*, std::size_t length) override { count_ += length; }
  [[nodiscard]] std::size_t count() const { return count_; }

 private:
  std::size_t count_ = 0;
};

constexpr std::size_t kShortEscapeBytes = 2;    // \n, \" and the like
constexpr std::size_t kUnicodeEscapeBytes = 6;  // \u001f
constexpr unsigned char kLastControlByte = 0x1F;
// Room for any double the writer prints.
constexpr std::size_t kFloatTextBytes = 64;

std::size_t decimalDigits(std::uint64_t value) {
  std::size_t digits = 1;
  while (value >= 10) value /= 10, ++digits;
  return digits;
}

// Adds a quoted string as the writer escapes it: the short escapes for the
// seven characters that have one, \u00XX for the other controls, everything
// else as it is. False when the text is not UTF-8, which the writer refuses.
bool addStringLength(const std::string& text, std::size_t& length) {
  if (!utf16Length(text)) return false;
  length += 2 + text.size();
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\' || byte == '\b' || byte == '\f' || byte == '\n' || byte == '\r' || byte == '\t') {
      length += kShortEscapeBytes - 1;
    } else if (byte <= kLastControlByte) {
      length += kUnicodeEscapeBytes - 1;
    }
  }
  return true;
}

// Adds what the compact writer prints for `value`; its numbers are known to
// be finite. False on a string that is not UTF-8.
bool addWrittenLength(const Json& value, std::size_t& length) {
  switch (value.type()) {
    case Json::value_t::object: {
      length += 2 + (value.empty() ? 0 : value.size() - 1);  // braces, commas
      for (auto member = value.begin(); member != value.end(); ++member) {
        ++length;  // colon
        if (!addStringLength(member.key(), length) || !addWrittenLength(member.value(), length)) return false;
      }
      return true;
    }
    case Json::value_t::array:
      length += 2 + (value.empty() ? 0 : value.size() - 1);
      for (const Json& element : value) {
        if (!addWrittenLength(element, length)) return false;
      }
      return true;
    case Json::value_t::string:
      return addStringLength(value.get_ref<const std::string&>(), length);
    case Json::value_t::boolean:
      length += value.get<bool>() ? 4 : 5;
      return true;
    case Json::value_t::null:
      length += 4;
      return true;
    case Json::value_t::number_unsigned:
      length += decimalDigits(value.get<std::uint64_t>());
      return true;
    case Json::value_t::number_integer: {
      const std::int64_t number = value.get<std::int64_t>();
      const std::uint64_t magnitude =
          number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
      length += decimalDigits(magnitude) + (number < 0 ? 1 : 0);
      return true;
    }
    case Json::value_t::number_float: {
      // The writer's own shortest round-trip form.
      char text[kFloatTextBytes];
      const char* end = nlohmann::detail::to_chars(text, text + sizeof text, value.get<double>());
      length += static_cast<std::size_t>(end - text);
      return true;
    }
    default: {
      CountingOutput counter;
      // The serializer wants shared ownership of its output; the counter
      // lives on this stack frame, so it is handed over without an owner.
      const nlohmann::detail::output_adapter_t<char> output(std::shared_ptr<void>(), &counter);
      nlohmann::detail::serializer<Json>(output, ' ', Json::error_handler_t::strict).dump(value, false, false, 0);
      length += counter.count();
      return true;
    }
  }
}

}  // namespace

std::optional<Json> parseStrictJSON(std::string_view text, const JSONReadLimits& limits, Error* error) {
  clearError(error);
  if (text.size() > limits.maxBytes) {
    fail(error, JSONErrorCode::TooLarge, "The JSON document exceeds its size limit.");
    return std::nullopt;
  }

  std::vector<std::set<std::string>> keysPerObject;
  std::size_t values = 0;
  std::optional<JSONErrorCode> refusal;

  // The callback sees every event; it records the first refusal and stops the
  // parse by returning false from then on (the partial result is discarded).
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (refusal) return false;
    if (static_cast<std::size_t>(depth) > limits.maxDepth) {
      refusal = JSONErrorCode::TooDeep;
      return false;
    }
    switch (event) {
      case Json::parse_event_t::object_start:
        keysPerObject.emplace_back();
        if (++values > limits.maxValues) refusal = JSONErrorCode::TooManyValues;
        break;
      case Json::parse_event_t::array_start:
        if (++values > limits.maxValues) refusal = JSONErrorCode::TooManyValues;
        break;
      case Json::parse_event_t::object_end:
        keysPerObject.pop_back();
        break;
      case Json::parse_event_t::key:
        if (limits.refuseDuplicateKeys && !keysPerObject.back().insert(parsed.get<std::string>()).second) {
          refusal = JSONErrorCode::DuplicateKey;
        }
        break;
      case Json::parse_event_t::value:
        if (!parsed.is_structured() && ++values > limits.maxValues) {
          refusal = JSONErrorCode::TooManyValues;
        }
        break;
      default:
        break;
    }
    return !refusal;
  };

  // The parser takes a NUL byte for the end of its input, so everything after
  // one would go unread. A raw NUL is never valid JSON text, so the whole
  // document is refused instead.
  if (text.find('\0') != std::string_view::npos) {
    fail(error, JSONErrorCode::Malformed, "The document is not well-formed UTF-8 JSON.");
    return std::nullopt;
  }
  Json parsed = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (refusal) {
    switch (*refusal) {
      case JSONErrorCode::TooDeep:
        fail(error, *refusal, "The JSON document is nested too deeply.");
        break;
      case JSONErrorCode::TooManyValues:
        fail(error, *refusal, "The JSON document holds too many values.");
        break;
      default:
        fail(error, *refusal, "The JSON document repeats a key within an object.");
        break;
    }
    return std::nullopt;
  }
  if (parsed.is_discarded()) {
    fail(error, JSONErrorCode::Malformed, "The document is not well-formed UTF-8 JSON.");
    return std::nullopt;
  }
  if (limits.requireObject && !parsed.is_object()) {
    fail(error, JSONErrorCode::NotAnObject, "The JSON document is not an object.");
    return std::nullopt;
  }
  return parsed;
}

std::optional<std::string> serializeJSON(const Json& value, Error* error) {
  clearError(error);
  if (!allNumbersFinite(value)) {
    fail(error, JSONErrorCode::NotFinite, "A JSON number is not finite.");
    return std::nullopt;
  }
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    fail(error, JSONErrorCode::InvalidUTF8, "A JSON string is not valid UTF-8.");
    return std::nullopt;
  }
}

std::optional<std::size_t> serializedJSONLength(const Json& value, Error* error) {
  clearError(error);
  if (!allNumbersFinite(value)) {
    fail(error, JSONErrorCode::NotFinite, "A JSON number is not finite.");
    return std::nullopt;
  }
  std::size_t length = 0;
  bool written = false;
  try {
    written = addWrittenLength(value, length);
  } catch (const Json::exception&) {
    written = false;
  }
  if (!written) {
    fail(error, JSONErrorCode::InvalidUTF8, "A JSON string is not valid UTF-8.");
    return std::nullopt;
  }
  return length;
}

bool jsonBoolEquals(const Json* value, bool expected) {
  return value != nullptr && value->is_boolean() && value->get<bool>() == expected;
}

bool jsonBoolEquals(const Json& object, std::string_view key, bool expected) {
  return jsonBoolEquals(jsonMember(object, key), expected);
}

bool isJSONNumber(const Json* value) { return value != nullptr && value->is_number(); }

bool isZeroNumber(const Json* value) {
  if (!isJSONNumber(value)) return false;
  if (value->is_number_float()) return value->get<double>() == 0.0;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() == 0;
  return value->get<std::int64_t>() == 0;
}

bool isZeroNumber(const Json& object, std::string_view key) { return isZeroNumber(jsonMember(object, key)); }

std::optional<std::int64_t> jsonInteger(const Json* value, std::int64_t minimum, std::int64_t maximum) {
  if (!isJSONNumber(value)) return std::nullopt;
  if (value->is_number_unsigned()) {
    const std::uint64_t number = value->get<std::uint64_t>();
    if (maximum < 0 || number > static_cast<std::uint64_t>(maximum)) return std::nullopt;
    const auto signedNumber = static_cast<std::int64_t>(number);
    if (signedNumber < minimum) return std::nullopt;
    return signedNumber;
  }
  if (value->is_number_integer()) {
    const std::int64_t number = value->get<std::int64_t>();
    if (number < minimum || number > maximum) return std::nullopt;
    return number;
  }
  const double number = value->get<double>();
  if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
  // Compare in double before converting: an out-of-range double must never be
  // cast to an integer type.
  if (number < static_cast<double>(minimum) || number > static_cast<double>(maximum)) return std::nullopt;
  if (number >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(number);
}

std::optional<std::uint64_t> jsonUnsigned(const Json* value, std::uint64_t maximum) {
  if (!isJSONNumber(value)) return std::nullopt;
  if (value->is_number_unsigned()) {
    const std::uint64_t number = value->get<std::uint64_t>();
    if (number > maximum) return std::nullopt;
    return number;
  }
  if (value->is_number_integer()) {
    const std::int64_t number = value->get<std::int64_t>();
    if (number < 0 || static_cast<std::uint64_t>(number) > maximum) return std::nullopt;
    return static_cast<std::uint64_t>(number);
  }
  const double number = value->get<double>();
  if (!std::isfinite(number) || std::trunc(number) != number || number < 0.0) return std::nullopt;
  if (number >= 18446744073709551616.0 || number > static_cast<double>(maximum)) return std::nullopt;
  const auto converted = static_cast<std::uint64_t>(number);
  if (converted > maximum) return std::nullopt;
  return converted;
}

const Json* jsonMember(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> jsonString(const Json& object, std::string_view key) {
  const Json* member = jsonMember(object, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace ostrel
