/*
 * Checks that number texts are kept exactly as written, found by JSON Pointer, and turned into
 * integers from the text itself. The text matters because a double cannot tell 8.0000000000000001
 * from 8.
 */
#include "common/json_number_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

TEST(JSONNumberTexts, KeepEachNumbersOwnTextByItsPlace) {
  JSONReadLimits limits;
  const std::string document =
      R"({"a":[1, 8.0000000000000001, {"b/c": 1e300}], "d~e": -0.50, "s": "9", "t": [true, null, 7E+0]})";
  const std::optional<JSONNumberTexts> texts = readJSONNumberTexts(document, limits);
  ASSERT_TRUE(texts);
  // In a pointer ~1 stands for a slash and ~0 for a tilde, so the key b/c is found as b~1c and d~e
  // as d~0e.
  const std::pair<const char*, const char*> expected[] = {
      {"/a/0", "1"}, {"/a/1", "8.0000000000000001"}, {"/a/2/b~1c", "1e300"}, {"/d~0e", "-0.50"}, {"/t/2", "7E+0"},
  };
  for (const auto& [pointer, text] : expected) {
    const std::string* found = texts->find(pointer);
    ASSERT_NE(found, nullptr) << pointer;
    EXPECT_EQ(*found, text) << pointer;
  }
  EXPECT_EQ(texts->find("/s"), nullptr) << "a string is no number";
  EXPECT_EQ(texts->find("/a"), nullptr);

  // The prefix is cut off, so /a/1 is found as /1, and numbers outside /a are gone.
  const JSONNumberTexts below = texts->below("/a");
  ASSERT_NE(below.find("/1"), nullptr);
  EXPECT_EQ(*below.find("/1"), "8.0000000000000001");
  EXPECT_EQ(below.find("/d~0e"), nullptr);
  EXPECT_EQ(texts->below("/d").find(""), nullptr) << "\"/d\" does not hold \"/d~0e\"";
}

TEST(JSONNumberTexts, RefuseWhatIsNoJSONOrTooLarge) {
  JSONReadLimits limits;
  EXPECT_FALSE(readJSONNumberTexts("[1,", limits));
  // The explicit length keeps the NUL after the bracket in the input.
  EXPECT_FALSE(readJSONNumberTexts(std::string("[1]\0", 4), limits));
  // The limit is inclusive: two bytes pass, three do not.
  limits.maxBytes = 2;
  EXPECT_FALSE(readJSONNumberTexts("[1]", limits));
  EXPECT_TRUE(readJSONNumberTexts("[]", limits));
}

TEST(JSONNumberTexts, ExactIntegerOnlyWhenTheTextIsOneWithinTheRange) {
  // Checked against [-10, 32].
  struct Row {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  // Exponents count by value: 800e-2 is 8, and 3.3e1 is 33 and out of range. 7.99999999999999999
  // would round to 8 as a double but is no integer. The twenty-digit exponent does not fit 64 bits
  // and must still be refused cleanly. The last rows break the JSON number grammar.
  const Row rows[] = {
      {"8", 8},
      {"8.0", 8},
      {"8.000", 8},
      {"0.8e1", 8},
      {"800e-2", 8},
      {"8E0", 8},
      {"32", 32},
      {"-5", -5},
      {"0", 0},
      {"-0.0", 0},
      {"-11", std::nullopt},
      {"8.5", std::nullopt},
      {"8e-1", std::nullopt},
      {"8.0000000000000001", std::nullopt},
      {"7.99999999999999999", std::nullopt},
      {"33", std::nullopt},
      {"3.3e1", std::nullopt},
      {"1e400", std::nullopt},
      {"1e-400", std::nullopt},
      {"1e99999999999999999999", std::nullopt},
      {"08", std::nullopt},
      {"+8", std::nullopt},
      {"8.", std::nullopt},
      {".8", std::nullopt},
      {"8e", std::nullopt},
      {"", std::nullopt},
      {"eight", std::nullopt},
      {"8 ", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(exactIntegerOfJSONNumberText(row.text, -10, 32), row.expected);
  }
  // This is 2^64 - 1, which would wrap to -1 in a signed 64-bit integer. The next row is the
  // largest value that fits; by way of a double it would round up to 2^63.
  EXPECT_EQ(exactIntegerOfJSONNumberText("18446744073709551615", 0, INT64_MAX), std::nullopt);
  EXPECT_EQ(exactIntegerOfJSONNumberText("9223372036854775807", 0, INT64_MAX), INT64_MAX);
  EXPECT_EQ(exactIntegerOfJSONNumberText("-9223372036854775807", INT64_MIN, 0), -INT64_MAX);
}

}  // namespace
}  // namespace ostrel
