// Orientation records as a capture or the saved default carries them: read
// leniently entry by entry, written with the schema version.

#include "common/json.h"
#include "studio/capture/orientation_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::studio::testing {
namespace {

// The four values a record carries for the display.
struct Orientation {
  // The defaults are also what an absent or unusable entry must read as, so a row can expect {}
  // for a record with nothing usable.
  bool horizontalFlip = false;
  bool verticalFlip = false;
  bool inverted = false;
  // Ranges from 0 to 3. A value outside is dropped to 0 and not wrapped: -1 gives 0, where
  // wrapping would give 3.
  unsigned clockwiseQuarterTurns = 0;
};

struct RecordCase {
  std::string name;
  Json record;
  Orientation expected;
};

// Numbers count as flags by being non-zero, so 0.5 reads as true, while strings and null leave the
// default. A fractional turn count is cut and not rounded: 2.7 gives 2. One bad entry does not
// affect the others.
TEST(OrientationSettingsTest, ReadsEachEntryLenientlyAndNeverRefusesTheRecord) {
  const std::vector<RecordCase> cases{
      {"not an object", Json::array({true, 1}), {}},
      {"every entry",
       {{"horizontalFlip", true}, {"verticalFlip", true}, {"inverted", true}, {"clockwiseQuarterTurns", 3}},
       {true, true, true, 3}},
      {"flags as numbers", {{"horizontalFlip", 2}, {"verticalFlip", 0}, {"inverted", 0.5}}, {true, false, true, 0}},
      {"flags as strings", {{"horizontalFlip", "yes"}, {"inverted", nullptr}}, {}},
      {"four turns", {{"clockwiseQuarterTurns", 4}}, {}},
      {"negative turns", {{"clockwiseQuarterTurns", -1}}, {}},
      {"turns as a string", {{"clockwiseQuarterTurns", "1"}}, {}},
      {"fractional turns", {{"clockwiseQuarterTurns", 2.7}}, {false, false, false, 2}},
      {"other keys and versions are not examined",
       {{"schemaVersion", 99}, {"displayOnly", false}, {"captureTarget", "x"}, {"verticalFlip", true}},
       {false, true, false, 0}},
  };
  for (const RecordCase& test : cases) {
    // Names the row in a failure, since all rows share the same checks.
    SCOPED_TRACE(test.name);
    const OstrelOrientationSettings values = OstrelOrientationSettings::fromRecord(test.record);
    EXPECT_EQ(values.horizontalFlip, test.expected.horizontalFlip);
    EXPECT_EQ(values.verticalFlip, test.expected.verticalFlip);
    EXPECT_EQ(values.inverted, test.expected.inverted);
    EXPECT_EQ(values.clockwiseQuarterTurns, test.expected.clockwiseQuarterTurns);
  }
}

TEST(OrientationSettingsTest, WritesExactlyTheSixKeysAndReadsThemBack) {
  // The vertical flip is left unset, so the record also shows that a default value is written out
  // and not omitted.
  OstrelOrientationSettings values;
  values.horizontalFlip = true;
  values.inverted = true;
  values.clockwiseQuarterTurns = 1;
  const Json record = values.toRecord();
  // Compares the whole object, so an extra key fails the test just as a missing one does.
  EXPECT_EQ(record, (Json{{"schemaVersion", 1},
                          {"displayOnly", true},
                          {"horizontalFlip", true},
                          {"verticalFlip", false},
                          {"clockwiseQuarterTurns", 1},
                          {"inverted", true}}));
  // Reading the written record back checks that both directions agree on key names and value
  // types.
  const OstrelOrientationSettings read = OstrelOrientationSettings::fromRecord(record);
  EXPECT_TRUE(read.horizontalFlip && read.inverted && !read.verticalFlip);
  EXPECT_EQ(read.clockwiseQuarterTurns, 1U);
}

}  // namespace
}  // namespace ostrel::studio::testing
