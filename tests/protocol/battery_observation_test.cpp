/*
 * Checks how battery frames become JSON observations and which observations may be published. A
 * command and its payload go through OstrelBatteryObservationForCommand, and the result goes on to
 * OstrelBatteryPublicObservation, which must return it unchanged. Observations come in two kinds,
 * a level from one byte and error flags from four, with different keys. The later tests skip the
 * frames: they start from a valid record of either kind, change a few keys and expect the filter
 * to refuse the record or to trim it.
 */
#include "protocol/battery_observation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ostrel {
namespace {

// Uses EXPECT because ASSERT can't be used in a function that returns a value. A missing
// observation becomes a null Json, so the caller's comparison fails normally instead of reading an
// empty optional.
Json observationFor(std::uint32_t command, std::vector<std::uint8_t> payload) {
  std::optional<Json> observation = OstrelBatteryObservationForCommand(command, payload);
  EXPECT_TRUE(observation.has_value());
  return observation.value_or(Json());
}

// The values sit on both sides of the word boundaries: 1 to 89 is critical, 90 and 91 low, 92 to
// 95 medium, 96 to 99 high, and 100 full. Zero and anything above 100 is unknown.
TEST(BatteryLevelWord, FollowsTheDeviceTable) {
  const struct {
    std::uint64_t value;
    const char* word;
  } cases[] = {{0, "unknown"},   {1, "critical"},  {89, "critical"},       {90, "low"},  {91, "low"},
               {92, "medium"},   {95, "medium"},   {96, "high"},           {99, "high"}, {100, "full"},
               {101, "unknown"}, {255, "unknown"}, {UINT64_MAX, "unknown"}};
  for (const auto& c : cases) EXPECT_EQ(OstrelBatteryLevelForDeviceValue(c.value), c.word) << c.value;
}

// Valid and available are separate questions. Byte 0 is a valid value that carries no level, 101
// is not valid at all, and both give the word unknown and leave out deviceReportedPercent. Bytes
// 89 and 100 are valid and available, so the percent appears.
TEST(BatteryObservation, LevelFrames) {
  const struct {
    std::uint32_t command;
    std::uint8_t byte;
    Json expected;
  } cases[] = {
      {0x90, 0,
       Json{{"observationKind", "level"},
            {"batterySource", "wireless_0x90"},
            {"batteryLevel", "unknown"},
            {"batteryLevelAvailable", false},
            {"batteryValueValid", true},
            {"chargingState", "unknown"}}},
      {0x91, 101,
       Json{{"observationKind", "level"},
            {"batterySource", "wireless_0x91"},
            {"batteryLevel", "unknown"},
            {"batteryLevelAvailable", false},
            {"batteryValueValid", false},
            {"chargingState", "unknown"}}},
      {0x90, 100,
       Json{{"observationKind", "level"},
            {"batterySource", "wireless_0x90"},
            {"batteryLevel", "full"},
            {"batteryLevelAvailable", true},
            {"batteryValueValid", true},
            {"chargingState", "unknown"},
            {"deviceReportedPercent", 100}}},
      {0x91, 89,
       Json{{"observationKind", "level"},
            {"batterySource", "wireless_0x91"},
            {"batteryLevel", "critical"},
            {"batteryLevelAvailable", true},
            {"batteryValueValid", true},
            {"chargingState", "unknown"},
            {"deviceReportedPercent", 89}}},
  };
  for (const auto& c : cases) {
    const Json observation = observationFor(c.command, {c.byte});
    EXPECT_EQ(observation, c.expected) << int(c.byte);
    // Every observation the receiver makes passes its own public filter unchanged.
    EXPECT_EQ(OstrelBatteryPublicObservation(observation), c.expected) << int(c.byte);
  }
  // Pins the JSON type as well as the value, because the public filter refuses a number under this
  // key.
  EXPECT_TRUE(observationFor(0x90, {0})["batteryLevelAvailable"].is_boolean());
}

// The last two payload bytes form the error flags, low byte first. In the first case 0x01, 0x20
// reads as 0x2001: bit 0x2000 means empty, and the leftover 0x0001 sets otherSensorErrorPresent.
// Bit 0x4000 means depleted. batteryErrorFlags keeps just these two bits, so 0xC000 is reported as
// 0x4000 plus another error.
TEST(BatteryObservation, ErrorFlagFrames) {
  const struct {
    std::uint32_t command;
    std::vector<std::uint8_t> payload;
    Json expected;
  } cases[] = {
      {0xB1,
       {0x00, 0x00, 0x01, 0x20},
       Json{{"observationKind", "error_flags"},
            {"batterySource", "ios_status_0xb1"},
            {"batteryEmpty", true},
            {"batteryDepleted", false},
            {"batteryErrorFlags", 0x2000},
            {"otherSensorErrorPresent", true},
            {"chargingState", "unknown"}}},
      // Status flags alone never enter the observation.
      {0xB0,
       {0xFF, 0xFF, 0x00, 0x00},
       Json{{"observationKind", "error_flags"},
            {"batterySource", "ios_status_0xb0"},
            {"batteryEmpty", false},
            {"batteryDepleted", false},
            {"batteryErrorFlags", 0},
            {"otherSensorErrorPresent", false},
            {"chargingState", "unknown"}}},
      {0xB0,
       {0x00, 0x00, 0x00, 0x60},
       Json{{"observationKind", "error_flags"},
            {"batterySource", "ios_status_0xb0"},
            {"batteryEmpty", true},
            {"batteryDepleted", true},
            {"batteryErrorFlags", 0x6000},
            {"otherSensorErrorPresent", false},
            {"chargingState", "unknown"}}},
      {0xB1,
       {0x00, 0x00, 0x00, 0xC0},
       Json{{"observationKind", "error_flags"},
            {"batterySource", "ios_status_0xb1"},
            {"batteryEmpty", false},
            {"batteryDepleted", true},
            {"batteryErrorFlags", 0x4000},
            {"otherSensorErrorPresent", true},
            {"chargingState", "unknown"}}},
  };
  for (const auto& c : cases) {
    const Json observation = observationFor(c.command, c.payload);
    EXPECT_EQ(observation, c.expected) << c.expected.dump();
    EXPECT_EQ(OstrelBatteryPublicObservation(observation), c.expected);
  }
}

// Lengths must match exactly: one byte for 0x90 and 0x91, four for 0xB0 and 0xB1. An extra byte is
// refused even when the first would be a good level, as in {50, 0}. Command 0x190 shares its low
// byte with 0x90, so it shows that the whole command is compared.
TEST(BatteryObservation, NoObservationForOtherFramesOrWrongLengths) {
  const struct {
    std::uint32_t command;
    std::vector<std::uint8_t> payload;
  } cases[] = {{0x90, {}},  {0x90, {50, 0}}, {0x91, {1, 2, 3, 4}}, {0xB0, {0, 0, 0}}, {0xB0, {0, 0, 0, 0, 0}},
               {0xB1, {7}}, {0x92, {50}},    {0xB2, {0, 0, 0, 0}}, {0x190, {50}},     {0, {}}};
  for (const auto& c : cases) {
    EXPECT_FALSE(OstrelBatteryObservationForCommand(c.command, c.payload).has_value())
        << c.command << " with " << c.payload.size() << " bytes";
  }
}

// Consistent by design: 97 lies in the high range of 96 to 99. A test that changes the percent or
// the word alone therefore breaks the match between them.
Json validLevel() {
  return Json::parse(R"({"observationKind":"level","batterySource":"wireless_0x90",
  "batteryLevel":"high","batteryLevelAvailable":true,"batteryValueValid":true,"chargingState":"unknown",
  "deviceReportedPercent":97})");
}

// 16384 is 0x4000, the depleted bit, which agrees with batteryDepleted true and batteryEmpty
// false.
Json validFlags() {
  return Json::parse(R"({"observationKind":"error_flags","batterySource":"ios_status_0xb0",
  "batteryEmpty":false,"batteryDepleted":true,"batteryErrorFlags":16384,"otherSensorErrorPresent":false,
  "chargingState":"unknown"})");
}

// Takes the record by value, so calls can be nested and the caller's record stays as it was. A key
// that is absent is added, one that is present is replaced.
Json with(Json record, const char* key, Json value) {
  record[key] = std::move(value);
  return record;
}

Json without(Json record, const char* key) {
  record.erase(key);
  return record;
}

// Where one change would also upset a second rule, the case adjusts both keys, so that the
// intended rule is the one that refuses. Percent 0 and 101 come with the word unknown, which
// leaves the range as the fault. Boolean flags come with batteryDepleted false: read as 0 they
// would agree with both booleans, so only the type can be refused. In 0x4001 the depleted bit
// still agrees, and the extra low bit is what fails.
TEST(BatteryPublicObservation, RefusesInconsistentRecords) {
  const struct {
    const char* what;
    Json record;
  } cases[] = {
      {"not an object", Json::array({validLevel()})},
      {"charging state missing", without(validLevel(), "chargingState")},
      {"charging state known", with(validLevel(), "chargingState", "charging")},
      {"kind missing", without(validLevel(), "observationKind")},
      {"kind unknown", with(validLevel(), "observationKind", "charge")},
      {"level source missing", without(validLevel(), "batterySource")},
      {"level source of a status frame", with(validLevel(), "batterySource", "ios_status_0xb0")},
      {"available not boolean", with(validLevel(), "batteryLevelAvailable", 1)},
      {"valid not boolean", with(validLevel(), "batteryValueValid", "true")},
      {"valid missing", without(validLevel(), "batteryValueValid")},
      {"available but invalid", with(validLevel(), "batteryValueValid", false)},
      {"word disagrees with percent", with(validLevel(), "deviceReportedPercent", 50)},
      {"fractional percent", with(validLevel(), "deviceReportedPercent", 97.5)},
      {"boolean percent", with(validLevel(), "deviceReportedPercent", true)},
      {"string percent", with(validLevel(), "deviceReportedPercent", "97")},
      {"zero percent", with(with(validLevel(), "deviceReportedPercent", 0), "batteryLevel", "unknown")},
      {"percent above 100", with(with(validLevel(), "deviceReportedPercent", 101), "batteryLevel", "unknown")},
      {"negative percent", with(validLevel(), "deviceReportedPercent", -97)},
      {"percent missing", without(validLevel(), "deviceReportedPercent")},
      {"unavailable with percent", with(with(validLevel(), "batteryLevelAvailable", false), "batteryLevel", "unknown")},
      {"unavailable with a level word",
       without(with(validLevel(), "batteryLevelAvailable", false), "deviceReportedPercent")},
      {"flags source of a level frame", with(validFlags(), "batterySource", "wireless_0x91")},
      {"empty not boolean", with(validFlags(), "batteryEmpty", 0)},
      {"other error missing", without(validFlags(), "otherSensorErrorPresent")},
      {"flags disagree with booleans", with(validFlags(), "batteryErrorFlags", 0x2000)},
      {"flags with other bits", with(validFlags(), "batteryErrorFlags", 0x4001)},
      {"flags above the battery bits", with(validFlags(), "batteryErrorFlags", 0xE000)},
      {"flags as boolean", with(with(validFlags(), "batteryDepleted", false), "batteryErrorFlags", false)},
      {"flags fractional", with(validFlags(), "batteryErrorFlags", 16384.5)},
      {"flags missing", without(validFlags(), "batteryErrorFlags")},
  };
  // The label is printed on failure, since the records differ too little to tell the cases apart.
  for (const auto& c : cases) EXPECT_FALSE(OstrelBatteryPublicObservation(c.record).has_value()) << c.what;
}

TEST(BatteryPublicObservation, KeepsOnlyTheAllowedKeysOfItsKind) {
  // Keys of the other kind and unknown keys are dropped, not refused.
  Json level = with(with(validLevel(), "batteryEmpty", true), "rawFrame", "90 61");
  // Comparing with the untouched record shows two things at once: the added keys are gone and the
  // allowed ones kept their values.
  EXPECT_EQ(OstrelBatteryPublicObservation(level), validLevel());
  Json flags = with(with(validFlags(), "deviceReportedPercent", 50), "statusFlags", 3);
  EXPECT_EQ(OstrelBatteryPublicObservation(flags), validFlags());
  // A whole number written as a float is accepted and kept as written.
  Json floatPercent = with(validLevel(), "deviceReportedPercent", 97.0);
  // The rule is a whole value, not integer storage: 97.0 passes here, while 97.5 is refused in the
  // table above.
  EXPECT_EQ(OstrelBatteryPublicObservation(floatPercent), floatPercent);
  // Validity is not examined when no level is available.
  Json unavailable = without(with(with(with(validLevel(), "batteryLevelAvailable", false), "batteryLevel", "unknown"),
                                  "batteryValueValid", false),
                             "deviceReportedPercent");
  // An unavailable level must have the word unknown and no percent, hence the extra edits.
  // Validity may be either value, as the frames with bytes 0 and 101 show.
  EXPECT_EQ(OstrelBatteryPublicObservation(unavailable), unavailable);
}

}  // namespace
}  // namespace ostrel
