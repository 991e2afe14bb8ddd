#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace ostrel {

// nlohmann::json's default object is a std::map, so every object the system
// writes comes out with its keys sorted.
using Json = nlohmann::json;

inline constexpr std::string_view kJSONErrorDomain = "OstrelJSONErrorDomain";

enum class JSONErrorCode : int {
  TooLarge = 1,
  Malformed = 2,  // not JSON, or not valid UTF-8
  TooDeep = 3,
  TooManyValues = 4,
  DuplicateKey = 5,
  NotAnObject = 6,
  NotFinite = 7,    // writing: NaN or an infinity
  InvalidUTF8 = 8,  // writing: a string that is not valid UTF-8
};

template <>
struct ErrorDomainOf<JSONErrorCode> {
  static constexpr std::string_view name = kJSONErrorDomain;
};

// Bounds of a strict reader. Records that others parse are bounded in size,
// nesting and count of values.
struct JSONReadLimits {
  std::size_t maxBytes = 262'144;
  std::size_t maxDepth = 16;
  std::size_t maxValues = 65'536;   // every scalar, array and object counts once
  bool requireObject = true;        // the top level must be an object
  bool refuseDuplicateKeys = true;  // otherwise the last of a repeated key counts
};

// Parses `text` under `limits`. Refuses duplicate keys in any object (unless
// the limits allow them), invalid UTF-8 and anything past the bounds; never
// throws. The parse keeps its own stack on the heap and stops building the
// value at the depth bound, so a document nested far deeper than allowed is
// refused without deep recursion, and every value it returns can be copied,
// compared and written without recursing more than the bound.
[[nodiscard]] std::optional<Json> parseStrictJSON(std::string_view text, const JSONReadLimits& limits, Error* error);

// Compact JSON with sorted keys and no line breaks. Refuses NaN, infinities and
// strings that are not valid UTF-8 with an error instead of throwing.
[[nodiscard]] std::optional<std::string> serializeJSON(const Json& value, Error* error);

// True only for a JSON boolean equal to `expected` (never a number or string).
[[nodiscard]] bool jsonBoolEquals(const Json* value, bool expected);
[[nodiscard]] bool jsonBoolEquals(const Json& object, std::string_view key, bool expected);

// True only for a number that is not a boolean and equals 0.
[[nodiscard]] bool isZeroNumber(const Json* value);
[[nodiscard]] bool isZeroNumber(const Json& object, std::string_view key);

// A whole number within [minimum, maximum]: an integer, or a finite float with
// no fractional part, range-checked before any conversion. Booleans are not
// numbers here.
[[nodiscard]] std::optional<std::int64_t> jsonInteger(const Json* value, std::int64_t minimum, std::int64_t maximum);
[[nodiscard]] std::optional<std::uint64_t> jsonUnsigned(const Json* value, std::uint64_t maximum);

// True for a number that is not a boolean.
[[nodiscard]] bool isJSONNumber(const Json* value);

// The member `key` of an object, or nullptr when `object` is no object or has
// no such key.
[[nodiscard]] const Json* jsonMember(const Json& object, std::string_view key);

// The string member `key`, or nullopt.
[[nodiscard]] std::optional<std::string> jsonString(const Json& object, std::string_view key);

}  // namespace ostrel
