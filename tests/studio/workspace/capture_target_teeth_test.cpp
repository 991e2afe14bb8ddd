/*
 * Checks the two written forms of a tooth selection: a JSON list of numbers and a short label text
 * with runs. Lists are reduced to ascending, distinct numbers from 1 to 32 or refused as a whole,
 * and labels are made from such lists and parsed back into them. The strict list reader signals
 * refusal with an empty optional, whereas both label functions signal it with an empty string or
 * vector. A final round trip ties the label writer and the label parser together.
 */
#include "studio/workspace/capture_target_teeth.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace ostrel::studio {
namespace {

using Teeth = std::vector<int>;

// One bad entry refuses the whole list, and so does an empty list. The limit of 32 applies to the
// entries as given: 33 copies of 5 are refused, although they would reduce to a single tooth.
TEST(CaptureTargetToothList, AcceptsOnlyOneToThirtyTwoExactIntegersAndNormalises) {
  struct Row {
    const char* what;
    Json teeth;
    std::optional<Teeth> expected;
  };
  const Row rows[] = {
      {"ordered", Json{8, 9}, Teeth{8, 9}},
      {"unordered with duplicates", Json{3, 1, 3}, Teeth{1, 3}},
      {"whole floats", Json{8.0, 32.0, 1.0}, Teeth{1, 8, 32}},
      {"every tooth", Json(Teeth{32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1}),
       Teeth{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32}},
      {"empty", Json::array(), std::nullopt},
      {"33", Json{33}, std::nullopt},
      {"0", Json{0}, std::nullopt},
      {"negative", Json{-1}, std::nullopt},
      {"a boolean", Json{true}, std::nullopt},
      {"a fraction", Json{8.5}, std::nullopt},
      {"a numeric string", Json{"8"}, std::nullopt},
      {"null", Json{nullptr}, std::nullopt},
      {"a nested array", Json::array({Json::array({8})}), std::nullopt},
      {"NaN", Json{std::numeric_limits<double>::quiet_NaN()}, std::nullopt},
      {"huge unsigned", Json{std::numeric_limits<std::uint64_t>::max()}, std::nullopt},
      {"33 equal entries", Json(Teeth(33, 5)), std::nullopt},
      {"not an array", Json(8), std::nullopt},
      {"an object", Json{{"0", 8}}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(captureTargetStrictToothList(row.teeth), row.expected);
  }
}

// Doubles between 8 and 16 lie about 1.8e-15 apart, so 8.0000000000000001 is stored as exactly 8.
// The exponent forms are judged by value: 0.8e1 is 8 and 900e-2 is 9.
TEST(CaptureTargetToothList, RefusesAWholeDoubleWhoseOwnTextIsNoInteger) {
  // Each document's double is 8 or 9; only the texts tell them apart.
  struct Row {
    const char* document;
    bool accepted;
  };
  const Row rows[] = {
      {"[8, 9]", true},
      {"[8.0, 9e0]", true},
      {"[0.8e1, 900e-2]", true},
      {"[8.0000000000000001, 9]", false},
      {"[8, 8.999999999999999999]", false},
  };
  JSONReadLimits limits;
  // These documents have a list at the top level, not an object.
  limits.requireObject = false;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.document);
    const std::optional<Json> teeth = parseStrictJSON(row.document, limits, nullptr);
    const std::optional<JSONNumberTexts> texts = readJSONNumberTexts(row.document, limits);
    ASSERT_TRUE(teeth && texts);
    // Without the texts every row is accepted, which shows that the refusals on the next line come
    // from the written digits alone.
    EXPECT_EQ(captureTargetStrictToothList(*teeth).has_value(), true) << "the doubles alone look whole";
    EXPECT_EQ(captureTargetStrictToothList(*teeth, &*texts).has_value(), row.accepted);
  }
}

// The teeth are sorted before grouping, so 5, 1, 2, 3 becomes "1–3, 5". Two neighbours already
// form a run, even 16 and 17, which lie in different jaws. An empty list and an invalid one both
// give an empty string, so the result alone can't tell them apart.
TEST(CaptureTargetLabels, GroupRunsWithAnEnDash) {
  struct Row {
    Json teeth;
    std::string expected;
  };
  const Row rows[] = {
      {Json{5, 1, 2, 3}, "1\u20133, 5"},
      {Json{4}, "4"},
      {Json{1, 2}, "1\u20132"},
      {Json{1, 2, 3, 5, 7, 8}, "1\u20133, 5, 7\u20138"},
      {Json{16, 17}, "16\u201317"},
      {Json{32, 30}, "30, 32"},
      {Json::array(), ""},
      {Json{33}, ""},
      {Json("1-3"), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.teeth.dump());
    EXPECT_EQ(OstrelCaptureTargetLabels(row.teeth), row.expected);
  }
}

// Commas and slashes separate entries; a hyphen, en dash or em dash makes a run, which may be
// written backwards, so "5-3" gives 3, 4, 5. Blanks may surround an entry but do not separate two,
// and leading zeros are ignored. An error anywhere discards everything: "1,,2" doesn't even yield
// tooth 1.
TEST(CaptureTargetTeethFromLabels, ReadsRunsAndSeparatorsAndRefusesAnythingElseWhole) {
  struct Row {
    std::string labels;
    Teeth expected;
  };
  const Row rows[] = {
      {"1\u20133, 5/7", {1, 2, 3, 5, 7}},
      {"3 \u2014 1", {1, 2, 3}},
      {"  8 ", {8}},
      {"\t8", {8}},
      {"5-3", {3, 4, 5}},
      {"07", {7}},
      {"0032", {32}},
      {"1,1, 2-1", {1, 2}},
      {"1\u20133, 5, 7\u20138", {1, 2, 3, 5, 7, 8}},
      {"1,", {}},
      {"1, ", {}},
      {"1 2", {}},
      {"0", {}},
      {"000", {}},
      {"33", {}},
      {"1-", {}},
      {"1- ,2", {}},
      {"-1", {}},
      {"a", {}},
      {"1,,2", {}},
      {",1", {}},
      {"1;2", {}},
      {"1\u00a02", {}},  // a no-break space is no blank
      {"\uff11", {}},    // a full-width digit is no digit
      {"   ", {}},
      {"", {}},
      {std::string(129, '1'), {}},
      {"\xff", {}},  // not UTF-8
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.labels);
    EXPECT_EQ(OstrelCaptureTargetTeethFromLabels(Json(row.labels)), row.expected);
  }
  // Only a JSON string is read as labels; a number or a list holding a string is refused.
  EXPECT_TRUE(OstrelCaptureTargetTeethFromLabels(Json(7)).empty());
  EXPECT_TRUE(OstrelCaptureTargetTeethFromLabels(Json{"7"}).empty());
}

TEST(CaptureTargetTeethFromLabels, CountsTheLengthInUtf16Units) {
  // 127 blanks then "1" is 128 units; one more blank is too long.
  EXPECT_EQ(OstrelCaptureTargetTeethFromLabels(Json(std::string(127, ' ') + "1")), Teeth{1});
  EXPECT_TRUE(OstrelCaptureTargetTeethFromLabels(Json(std::string(128, ' ') + "1")).empty());
  // An en dash is one unit though three UTF-8 bytes: 31 runs "1–2," are
  // 124 units in 186 bytes.
  std::string runs;
  for (int i = 0; i < 31; ++i) runs += "1\u20132,";
  EXPECT_EQ(OstrelCaptureTargetTeethFromLabels(Json(runs + "1")), (Teeth{1, 2}));
  EXPECT_EQ(OstrelCaptureTargetTeethFromLabels(Json(runs + "1\u20132")), (Teeth{1, 2}));  // 127 units
  // The text is well formed, so its length of 124 + 5 = 129 units is the only ground for refusal.
  EXPECT_TRUE(OstrelCaptureTargetTeethFromLabels(Json(runs + "1\u20132,1")).empty());     // 129 units
}

TEST(CaptureTargetLabels, ReadBackAsTheTeethTheyName) {
  // The lists are ascending, distinct and not empty, so they must come back identical. The last
  // one has no neighbours to group and gives a label of 57 characters, well within the limit of
  // 128.
  const Teeth lists[] = {{1}, {1, 2, 3, 5, 7, 8}, {8, 9}, {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31}};
  for (const Teeth& teeth : lists) {
    const std::string labels = OstrelCaptureTargetLabels(Json(teeth));
    SCOPED_TRACE(labels);
    EXPECT_EQ(OstrelCaptureTargetTeethFromLabels(Json(labels)), teeth);
  }
}

}  // namespace
}  // namespace ostrel::studio
