/*
 * Checks the strict reader, the writer, the length measure and the typed lookups. The reader must
 * refuse input by a specific code, whether for size, depth, value count, repeated keys or syntax,
 * and must do so on very deep input too. The length measure has to agree with the writer on the
 * byte count and on every refusal tested here. The lookups keep booleans apart from numbers and
 * check ranges before converting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/json_length.h"

namespace ostrel {
namespace {

struct ReadCase {
  const char* text;
  JSONReadLimits limits;
  int expectedCode;  // 0: accepted
};

TEST(StrictJSONReader, AcceptsAndRefusesByRule) {
  // Each set of limits changes one rule and leaves the others at their defaults, so a refusal
  // points to that rule.
  JSONReadLimits small;
  small.maxBytes = 16;
  JSONReadLimits shallow;
  shallow.maxDepth = 2;
  JSONReadLimits few;
  few.maxValues = 3;
  JSONReadLimits anyTopLevel;
  anyTopLevel.requireObject = false;
  JSONReadLimits repeatsAllowed;
  repeatsAllowed.refuseDuplicateKeys = false;

  // The size case is 24 bytes against 16. The depth case has its number three levels below the
  // top, against a bound of 2. The count case holds three numbers, which alone would fit a bound
  // of 3, so more than the leaves is counted. In the UTF-8 case, C3 opens a two-byte sequence and
  // 28 cannot continue it.
  const ReadCase cases[] = {
      {R"({"a":1,"b":[true,null]})", {}, 0},
      {R"({"a":1,"a":2})", {}, static_cast<int>(JSONErrorCode::DuplicateKey)},
      {R"({"x":{"a":1},"y":{"a":2}})", {}, 0},  // same key in sibling objects is fine
      {R"({"x":{"a":1,"a":1}})", {}, static_cast<int>(JSONErrorCode::DuplicateKey)},
      {R"({"a":"0123456789abcdef"})", small, static_cast<int>(JSONErrorCode::TooLarge)},
      {R"({"a":1,"a":2})", repeatsAllowed, 0},
      {R"({"a":{"b":{"c":1}}})", shallow, static_cast<int>(JSONErrorCode::TooDeep)},
      {R"({"a":[1,2,3]})", few, static_cast<int>(JSONErrorCode::TooManyValues)},
      {R"([1,2])", {}, static_cast<int>(JSONErrorCode::NotAnObject)},
      {R"([1,2])", anyTopLevel, 0},
      {R"({"a":1} trailing)", {}, static_cast<int>(JSONErrorCode::Malformed)},
      {"{\"a\":\"\xC3\x28\"}", {}, static_cast<int>(JSONErrorCode::Malformed)},  // invalid UTF-8
      {"", {}, static_cast<int>(JSONErrorCode::Malformed)},
  };
  for (const ReadCase& c : cases) {
    // A fresh error for each case, so a code left by an earlier one cannot pass for this one's.
    Error error;
    auto parsed = parseStrictJSON(c.text, c.limits, &error);
    if (c.expectedCode == 0) {
      EXPECT_TRUE(parsed.has_value()) << c.text << " " << error.debugString();
    } else {
      EXPECT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(error.domain, kJSONErrorDomain) << c.text;
      EXPECT_EQ(error.code, c.expectedCode) << c.text;
    }
  }
}

TEST(StrictJSONReader, ALaterRepeatOfAKeyCountsWhenRepeatsAreAllowed) {
  JSONReadLimits repeatsAllowed;
  repeatsAllowed.refuseDuplicateKeys = false;
  // The rule holds inside nested objects as well, and the later value may be of another type: c
  // goes from true to a string, a from a number to an array.
  const auto parsed = parseStrictJSON(R"({"a":1,"b":{"c":true,"c":"x"},"a":[2]})", repeatsAllowed, nullptr);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, Json::parse(R"({"a":[2],"b":{"c":"x"}})"));
}

// A document that spends its whole size on nesting is more than a hundred
// thousand levels deep: it is refused at the bound, never built or walked
// through recursively, whatever kind of container nests.
TEST(StrictJSONReader, NestingFarPastTheBoundIsRefusedWithoutRecursion) {
  JSONReadLimits limits;
  limits.requireObject = false;
  // Each level takes two bytes, one to open and one to close, so the text ends 16 bytes under the
  // size limit and size cannot be the reason for refusal.
  const std::size_t depth = limits.maxBytes / 2 - 8;
  const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
  std::string objects;
  // An object level takes six bytes, five to open and one to close.
  for (std::size_t level = 0; level < limits.maxBytes / 6; ++level) objects += R"({"a":)";
  objects += "1" + std::string(limits.maxBytes / 6, '}');
  // This text is also malformed, as its brackets never close. The code TooDeep therefore shows
  // that the bound acts before the end of the text is reached.
  const std::string unclosed = R"({"x":)" + std::string(depth, '[');
  const std::string* const texts[] = {&arrays, &objects, &unclosed};
  for (const std::string* text : texts) {
    Error error;
    EXPECT_FALSE(parseStrictJSON(*text, limits, &error).has_value());
    EXPECT_EQ(error.code, static_cast<int>(JSONErrorCode::TooDeep)) << text->substr(0, 16);
  }

  // At the bound itself (64 levels below the top) the value is whole and
  // may be copied and compared.
  limits.maxDepth = 64;
  // The outermost array is the top, which leaves 64 levels below it.
  const std::string atBound = std::string(65, '[') + std::string(65, ']');
  const std::optional<Json> parsed = parseStrictJSON(atBound, limits, nullptr);
  ASSERT_TRUE(parsed.has_value());
  const Json copy = *parsed;
  EXPECT_EQ(copy, *parsed);
  // One more pair puts the innermost array 65 levels down, one past the bound.
  EXPECT_FALSE(parseStrictJSON("[" + atBound + "]", limits, nullptr).has_value());
}

TEST(StrictJSONReader, ReadsTheWholeByteRangeIncludingNulBytes) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length of each literal. As plain C strings they would end at the
  // first NUL, and the first three would then read as a valid object.
  const std::string_view refused[] = {
      "{\"a\":1}\0{\"b\":"sv,  // NUL after the value, then more
      "{\"a\":1}\0"sv,         // NUL alone after the value
      "{\"a\":1} \0 "sv,       // NUL between trailing blanks
      "\0{\"a\":1}"sv,         // NUL before the value
      "{\"a\":\"x\0y\"}"sv,    // raw NUL inside a string
      "\0"sv,                  // NUL alone
  };
  // With other top-level values allowed, a missing object cannot be the reason for a refusal.
  JSONReadLimits anyTopLevel;
  anyTopLevel.requireObject = false;
  for (const std::string_view text : refused) {
    Error error;
    // PrintToString makes the NUL bytes visible in the failure message.
    EXPECT_FALSE(parseStrictJSON(text, anyTopLevel, &error).has_value()) << testing::PrintToString(std::string(text));
    EXPECT_EQ(error.code, static_cast<int>(JSONErrorCode::Malformed));
  }
  // An escaped NUL is an ordinary character of a string.
  const auto escaped = parseStrictJSON(R"({"a":"x\u0000y"})", {}, nullptr);
  ASSERT_TRUE(escaped.has_value());
  // The length of 3 is needed, or the expected string would stop after x.
  EXPECT_EQ((*escaped)["a"].get<std::string>(), std::string("x\0y", 3));
}

TEST(JSONWriter, SortsKeysAndRefusesWhatJSONCannotHold) {
  Json object = {{"zeta", 1}, {"alpha", "x"}, {"USBReadDiagnostics", true}};
  // Keys are ordered by byte value, so the capital U comes before the lowercase a.
  EXPECT_EQ(serializeJSON(object, nullptr).value(), R"({"USBReadDiagnostics":true,"alpha":"x","zeta":1})");

  Error error;
  EXPECT_FALSE(serializeJSON(Json{{"a", std::nan("")}}, &error));
  EXPECT_EQ(error.code, static_cast<int>(JSONErrorCode::NotFinite));
  // The infinity sits inside an array, so the check has to reach nested values.
  EXPECT_FALSE(serializeJSON(Json{{"a", {1.0, std::numeric_limits<double>::infinity()}}}, &error));
  EXPECT_EQ(error.code, static_cast<int>(JSONErrorCode::NotFinite));
  // The byte FF cannot occur in UTF-8.
  EXPECT_FALSE(serializeJSON(Json{{"path", std::string("/tmp/\xFF")}}, &error));
  EXPECT_EQ(error.code, static_cast<int>(JSONErrorCode::InvalidUTF8));
}

TEST(JSONWriter, MeasuresWhatItWouldWriteAndRefusesTheSame) {
  const Json written[] = {
      Json::object(),
      Json{{"zeta", 1}, {"alpha", "x"}, {"nested", Json{{"b", Json::array({1, -2, 3.5, nullptr, true})}}}},
      Json{{"elapsedSeconds", 12.25}, {"tiny", 1e-300}, {"huge", 1.7976931348623157e308}, {"third", 1.0 / 3}},
      Json{{"whole", 1.0}, {"zero", 0.0}, {"negativeZero", -0.0}, {"large", 1e21}, {"small", -5e-7}},
      Json::array({Json::object(), Json::array(), "", 0, -1, false, nullptr}),
      Json{{"bytes", Json::binary({1, 2, 3})}},
      Json{{"big", 18446744073709551615ULL}, {"negative", -9223372036854775807LL - 1}},
      Json{{"escapes", "quote \" backslash \\ tab \t nul " + std::string(1, '\0') + " bell \x07 \b\f\n\r del \x7F"}},
      Json{{"text", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"}, {"long", std::string(2000, 'x')}},
  };
  for (const Json& value : written) {
    SCOPED_TRACE(value.dump());
    Error error;
    // The lengths must match to the byte, so a change to how the writer formats a value has to be
    // mirrored in the measure.
    EXPECT_EQ(serializedJSONLength(value, &error), serializeJSON(value, nullptr).value().size());
    EXPECT_EQ(error.code, 0);
  }

  // The last entry has its bad bytes in a nested key, so keys are checked as well as values.
  const Json refused[] = {
      Json{{"a", std::nan("")}},
      Json{{"a", {1.0, std::numeric_limits<double>::infinity()}}},
      Json{{"path", std::string("/tmp/\xFF")}},
      Json{{"deep", Json{{"key\xC3\x28", 1}}}},
  };
  for (const Json& value : refused) {
    // Separate errors, so each function has to report the code itself.
    Error measured;
    Error serialized;
    EXPECT_FALSE(serializedJSONLength(value, &measured));
    EXPECT_FALSE(serializeJSON(value, &serialized));
    EXPECT_EQ(measured.code, serialized.code);
  }
}

TEST(JSONPredicates, TellBooleansFromNumbers) {
  const Json record = Json::parse(R"({"t":true,"f":false,"one":1,"zero":0,"zf":0.0,"s":"true","neg":-0.0})");
  EXPECT_TRUE(jsonBoolEquals(record, "t", true));
  EXPECT_FALSE(jsonBoolEquals(record, "t", false));
  EXPECT_TRUE(jsonBoolEquals(record, "f", false));
  EXPECT_FALSE(jsonBoolEquals(record, "one", true));
  EXPECT_FALSE(jsonBoolEquals(record, "zero", false));
  EXPECT_FALSE(jsonBoolEquals(record, "s", true));
  // A missing key equals neither boolean, so absence is not read as false.
  EXPECT_FALSE(jsonBoolEquals(record, "missing", false));

  EXPECT_TRUE(isZeroNumber(record, "zero"));
  EXPECT_TRUE(isZeroNumber(record, "zf"));
  // Negative zero compares equal to zero and counts as one.
  EXPECT_TRUE(isZeroNumber(record, "neg"));
  EXPECT_FALSE(isZeroNumber(record, "f"));
  EXPECT_FALSE(isZeroNumber(record, "one"));
  EXPECT_FALSE(isZeroNumber(record, "missing"));
}

TEST(JSONPredicates, WholeNumbersAreRangeCheckedBeforeConversion) {
  const Json values = Json::parse(R"([5, -3, 2.0, 2.5, 1e300, true, "7", 18446744073709551615, -1e19])");
  EXPECT_EQ(jsonInteger(&values[0], 0, 10), 5);
  EXPECT_EQ(jsonInteger(&values[1], 0, 10), std::nullopt);
  EXPECT_EQ(jsonInteger(&values[1], -5, 10), -3);
  // A number written with a fraction part is accepted when it is whole; 2.5 on the next line is
  // refused, not cut to 2.
  EXPECT_EQ(jsonInteger(&values[2], 0, 10), 2);
  EXPECT_EQ(jsonInteger(&values[3], 0, 10), std::nullopt);
  // Even with the widest range 1e300 must be refused by comparison first, because casting a double
  // that does not fit to an integer is undefined behaviour.
  EXPECT_EQ(jsonInteger(&values[4], 0, std::numeric_limits<std::int64_t>::max()), std::nullopt);
  EXPECT_EQ(jsonInteger(&values[5], 0, 10), std::nullopt);
  EXPECT_EQ(jsonInteger(&values[6], 0, 10), std::nullopt);
  // The largest unsigned value must come back exactly; by way of a double it would become 2^64.
  EXPECT_EQ(jsonUnsigned(&values[7], std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(jsonUnsigned(&values[7], 100), std::nullopt);
  EXPECT_EQ(jsonUnsigned(&values[4], std::numeric_limits<std::uint64_t>::max()), std::nullopt);
  // The unsigned lookup takes only an upper bound; zero is the lower one, so a negative number is
  // refused and does not wrap.
  EXPECT_EQ(jsonUnsigned(&values[8], 100), std::nullopt);
  EXPECT_EQ(jsonUnsigned(&values[2], 100), 2u);
}

}  // namespace
}  // namespace ostrel
