// The dock presence model as sequences of registry readings on virtual time:
// what each reading publishes (nothing, or a snapshot with its settling,
// state, invalidation and epochs).

#include "studio/dock/dock_presence_model.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::studio::testing {
namespace {

using State = OstrelDockPresenceState;
using Records = std::vector<OstrelDockUSBRecord>;

constexpr std::uint16_t kVendor = 0x0A0A;
constexpr std::uint16_t kDock = 0xF005;
constexpr std::uint16_t kSensor = 0xF006;

// Identifier and serial can be varied separately, which lets a scenario change one while the other
// stays the same.
OstrelDockUSBRecord dock(std::uint64_t id, std::string serial = "DOCK") { return {kVendor, kDock, id, serial}; }
OstrelDockUSBRecord sensor(std::uint64_t id, std::string serial = "SENSOR") { return {kVendor, kSensor, id, serial}; }

// `count` matching devices, or `count` devices of other products.
Records sensors(std::size_t count) {
  Records records;
  // Identifiers run from 100 upwards without repeats, so the number of devices is the only thing
  // that can make such a reading unusable.
  for (std::size_t index = 0; index < count; ++index) records.push_back(sensor(100 + index));
  return records;
}
Records strangers(std::size_t count) {
  Records records;
  // Same vendor but a product that is neither dock nor sensor: these count towards the entries
  // read, not towards the matching devices.
  for (std::size_t index = 0; index < count; ++index) records.push_back({kVendor, 0xF007, 500 + index, "X"});
  return records;
}

// The expected part of a publication. Epochs are running totals since the model was created, not
// changes made by one step.
struct Published {
  bool settled;
  State state;
  bool invalidated;
  std::uint64_t dockEpoch;
  std::uint64_t sensorEpoch;
};

struct Step {
  double at;
  // An empty list is a usable reading of a bus with no devices; an absent value is a reading that
  // failed.
  DockRegistryReading reading;
  std::optional<Published> expected;  // nothing published when absent
};

struct Scenario {
  std::string name;
  std::vector<Step> steps;
};

const Records kPair{dock(10), sensor(20)};
const Records kDockOnly{dock(10)};
const DockRegistryReading kUnusable = std::nullopt;
// Compares false with every number, so a plain "earlier than the last time" test would let it
// through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every scenario starts the model at time 0 with both epochs at 0.
void play(const Scenario& scenario) {
  SCOPED_TRACE(scenario.name);
  // A fresh model for each scenario, since epochs outlive a restart and would otherwise carry over
  // into the next expectations.
  OstrelDockPresenceModel model;
  model.startAtMonotonicTime(0);
  for (std::size_t index = 0; index < scenario.steps.size(); ++index) {
    const Step& step = scenario.steps[index];
    SCOPED_TRACE("reading " + std::to_string(index) + " at " + std::to_string(step.at));
    const std::optional<DockPresencePublication> published = model.consumeRecords(step.reading, step.at);
    // A mismatch leaves only this scenario, because the steps after it build on its state; the
    // caller still plays the others.
    ASSERT_EQ(published.has_value(), step.expected.has_value());
    if (!published) continue;
    const OstrelDockPresenceSnapshot& snapshot = published->snapshot;
    EXPECT_EQ(snapshot.settled, step.expected->settled);
    EXPECT_EQ(snapshot.state, step.expected->state);
    EXPECT_EQ(published->identityInvalidated, step.expected->invalidated);
    EXPECT_EQ(snapshot.dockContinuityEpoch, step.expected->dockEpoch);
    EXPECT_EQ(snapshot.sensorDockEpoch, step.expected->sensorEpoch);
    // What is published must also be what the model now holds as current, so a caller asking later
    // sees the same snapshot.
    EXPECT_EQ(model.currentSnapshot(), snapshot);
  }
}

TEST(DockPresenceModel, ReadingSequences) {
  // Readings are compared with the one before. A change starts a half-second wait, and an
  // unchanged reading after it publishes the settled state once. Lifting at 1.0 is therefore
  // silent at 1.2 and published at 1.5. Changes that put the identity in doubt, such as a sensor
  // put back, a dock replaced or a failed reading, are published at once with settled false and
  // then settle in the same way. The first reading after a start moves both epochs, even when it
  // is empty.
  const Scenario scenarios[] = {
      {"a seated pair at start settles on the third tick, both epochs moved once",
       {{0.0, kPair, {}},
        {0.2, kPair, {}},
        {0.4, kPair, {}},
        {0.6, kPair, Published{true, State::Docked, false, 1, 1}},
        {0.8, kPair, {}},
        {5.0, kPair, {}}}},
      {"lifting is quiet; putting back invalidates at once, then settles with the same epochs",
       {{0.0, kPair, {}},
        {0.6, kPair, Published{true, State::Docked, false, 1, 1}},
        {1.0, kDockOnly, {}},
        {1.2, kDockOnly, {}},
        {1.5, kDockOnly, Published{true, State::DockOnly, false, 1, 2}},
        {2.0, kPair, Published{false, State::Docked, true, 1, 3}},
        {2.2, kPair, {}},
        {2.5, kPair, Published{true, State::Docked, false, 1, 3}}}},
      {"settling tolerates clock values that are half a second apart only after rounding",
       {{0.2, kPair, {}}, {0.7, kPair, Published{true, State::Docked, false, 1, 1}}}},
      {"a changed serial on the same device is a change of the device",
       {{0.0, kPair, {}},
        {0.6, kPair, Published{true, State::Docked, false, 1, 1}},
        {0.8, Records{dock(10, "OTHER"), sensor(20)}, Published{false, State::Docked, true, 2, 1}}}},
      {"a dock plugged in with no sensor is quiet and settles with the dock epoch moved",
       {{0.0, Records{}, {}},
        {0.5, Records{}, Published{true, State::None, false, 1, 1}},
        {1.0, kDockOnly, {}},
        {1.5, kDockOnly, Published{true, State::DockOnly, false, 2, 1}}}},
      {"a second dock is ambiguous at once",
       {{0.0, kPair, {}},
        {0.2, Records{dock(11), dock(10), sensor(20)}, Published{false, State::Ambiguous, true, 2, 1}}}},
      {"a sensor seated in a second dock is ambiguous at once; the single new dock later invalidates again",
       {{0.0, kDockOnly, {}},
        {0.5, kDockOnly, Published{true, State::DockOnly, false, 1, 1}},
        {1.0, Records{dock(10), dock(30), sensor(20)}, Published{false, State::Ambiguous, true, 2, 2}},
        {1.2, Records{dock(30), sensor(20)}, Published{false, State::Docked, true, 3, 2}},
        {1.7, Records{dock(30), sensor(20)}, Published{true, State::Docked, false, 3, 2}}}},
      {"the dock replaced under a seated sensor invalidates; the sensor's epoch stays",
       {{0.0, kPair, {}},
        {0.6, kPair, Published{true, State::Docked, false, 1, 1}},
        {0.8, Records{dock(11), sensor(20)}, Published{false, State::Docked, true, 2, 1}}}},
      {"the dock unplugged invalidates even with no sensor seated",
       {{0.0, kDockOnly, {}}, {0.2, Records{}, Published{false, State::None, true, 2, 1}}}},
      {"a sensor without a dock, from nothing, is a new sensor and invalidates",
       {{0.0, Records{}, {}}, {0.2, Records{sensor(20)}, Published{false, State::SensorOnly, true, 1, 2}}}},
      {"devices of other products are ignored",
       {{0.0, kPair, {}},
        {0.6, Records{dock(10), {kVendor, 0xF007, 15, "X"}, {0x1D6B, kSensor, 16, "Y"}, sensor(20)},
         Published{true, State::Docked, false, 1, 1}}}},
      {"an unusable reading invalidates at once and empties the lists",
       {{0.0, kPair, {}}, {0.2, kUnusable, Published{false, State::Unavailable, true, 2, 2}}}},
      {"identifier 0 or a repeated identifier makes the reading unusable",
       {{0.0, Records{dock(0)}, Published{false, State::Unavailable, true, 1, 1}},
        {0.2, Records{dock(10), sensor(10)}, {}},
        {0.7, Records{dock(10), sensor(10)}, Published{true, State::Unavailable, false, 1, 1}}}},
      {"sixteen matching devices are ambiguous; seventeen are unusable",
       {{0.0, sensors(16), Published{false, State::Ambiguous, true, 1, 1}},
        {0.2, sensors(17), Published{false, State::Unavailable, true, 1, 2}}}},
      {"256 entries are read; 257 make the reading unusable",
       {{0.0, strangers(256), {}},
        {0.5, strangers(256), Published{true, State::None, false, 1, 1}},
        {0.7, strangers(257), Published{false, State::Unavailable, true, 1, 1}}}},
      {"nothing, then an unusable reading: a change without epoch movement, at once",
       {{0.0, Records{}, {}}, {0.2, kUnusable, Published{false, State::Unavailable, true, 1, 1}}}},
      {"a clock going back makes that reading unusable and keeps the earlier time",
       {{1.0, kPair, {}},
        {0.999, kPair, Published{false, State::Unavailable, true, 2, 2}},
        {1.499, kUnusable, {}},
        {1.5, kUnusable, Published{true, State::Unavailable, false, 2, 2}},
        {1.6, kPair, Published{false, State::Docked, true, 3, 3}}}},
      {"a clock that is not finite or negative makes the reading unusable",
       {{0.0, kPair, {}},
        {kNaN, kPair, Published{false, State::Unavailable, true, 2, 2}},
        {-1.0, kPair, {}},
        {0.5, kUnusable, Published{true, State::Unavailable, false, 2, 2}}}},
  };
  // Two rows worth tracing: 0.7 minus 0.2 comes out just below 0.5 in doubles, yet must settle.
  // When the clock falls from 1.0 to 0.999, the wait counts from the kept 1.0, so 1.499 is too
  // early and 1.5 settles. After NaN or a negative time the earlier time is kept too, so the
  // change made at NaN settles at 0.5, counted from 0.0.
  for (const Scenario& scenario : scenarios) play(scenario);
}

TEST(DockPresenceModel, EpochsSurviveARestartAndTheFirstReadingAfterItMovesBoth) {
  OstrelDockPresenceModel model;
  model.startAtMonotonicTime(0);
  // The first reading is only a candidate; the one at 0.5 finds it unchanged for the full wait and
  // publishes it with both epochs at 1.
  EXPECT_FALSE(model.consumeRecords(kPair, 0).has_value());
  ASSERT_TRUE(model.consumeRecords(kPair, 0.5).has_value());
  model.stop();
  EXPECT_FALSE(model.running());
  EXPECT_FALSE(model.currentSnapshot().has_value());
  // While running, an unusable reading after a settled pair would be published at once, so silence
  // here shows that the stop took effect.
  EXPECT_FALSE(model.consumeRecords(kUnusable, 1.0).has_value()) << "a stopped model takes nothing";

  // A start time that is unusable counts as 0, so later readings are in order.
  model.startAtMonotonicTime(-5);
  // The same pair as before the stop is treated as new: it waits again from 3.0 and is not taken
  // as already settled.
  EXPECT_FALSE(model.consumeRecords(kPair, 3.0).has_value());
  const std::optional<DockPresencePublication> settled = model.consumeRecords(kPair, 3.5);
  ASSERT_TRUE(settled.has_value());
  // One move for each of the two runs. Epochs that began again would repeat 1 and make the two
  // runs look alike to whoever compares them.
  EXPECT_EQ(settled->snapshot.dockContinuityEpoch, 2u);
  EXPECT_EQ(settled->snapshot.sensorDockEpoch, 2u);
}

TEST(DockPresenceSnapshot, DerivedValuesFollowTheLists) {
  OstrelDockPresenceModel model;
  model.startAtMonotonicTime(0);
  // The sensor is listed first on purpose: records are told apart by product, not by position.
  // This reading publishes nothing, so its result is dropped.
  static_cast<void>(model.consumeRecords(Records{sensor(20, "S"), dock(10, "D")}, 0));
  const std::optional<DockPresencePublication> pair = model.consumeRecords(Records{sensor(20, "S"), dock(10, "D")}, 1);
  ASSERT_TRUE(pair.has_value());
  EXPECT_TRUE(pair->snapshot.eligibleForAutomaticIdentity());
  EXPECT_TRUE(pair->snapshot.hasUniqueDock());
  // With exactly one dock and one sensor the single-device accessors have a definite answer.
  EXPECT_EQ(pair->snapshot.dockRegistryEntryID(), 10u);
  EXPECT_EQ(pair->snapshot.sensorRegistryEntryID(), 20u);
  EXPECT_EQ(pair->snapshot.dockUSBSerial(), "D");
  EXPECT_EQ(pair->snapshot.sensorUSBSerial(), "S");

  // Ambiguity is published at once, so this needs no second reading. The docks are given in
  // descending order to show the sorting.
  const std::optional<DockPresencePublication> two = model.consumeRecords(Records{dock(12), dock(11), sensor(20)}, 2);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->snapshot.dockRegistryEntryIDs(), (std::vector<std::uint64_t>{11, 12})) << "sorted by identifier";
  // With two docks there is no single identifier to give, so the accessor returns 0, which no
  // usable record carries, and the serial is absent.
  EXPECT_EQ(two->snapshot.dockRegistryEntryID(), 0u);
  EXPECT_EQ(two->snapshot.dockUSBSerial(), std::nullopt);
  EXPECT_FALSE(two->snapshot.hasUniqueDock());
  EXPECT_FALSE(two->snapshot.hasUniqueDockAndSensor());
  // The two sides are judged separately: a doubtful dock does not hide the one sensor.
  EXPECT_EQ(two->snapshot.sensorRegistryEntryID(), 20u);
}

TEST(DockUSBRecord, KeepsOnlyASerialOfAtMost256UTF16Units) {
  // Takes four bytes in UTF-8, so byte length, code points and UTF-16 units all differ. After 254
  // letters it makes 256 units and is kept, though the string is 258 bytes long; after 255 letters
  // it makes 257 and is dropped.
  const std::string astral = "\xF0\x9F\x98\x80";  // one code point, two UTF-16 units
  const struct {
    std::optional<std::string> given;
    bool kept;
  } cases[] = {
      {std::string(256, 'A'), true},
      {std::string(257, 'A'), false},
      {std::string(254, 'A') + astral, true},
      {std::string(255, 'A') + astral, false},
      {std::string("\xC3\x28"), false},  // not UTF-8
      {std::string(), true},
      {std::nullopt, false},
  };
  for (const auto& item : cases) {
    // A serial that fails the check is left out while the record itself is still built, so the
    // device stays usable without it.
    const OstrelDockUSBRecord record(kVendor, kSensor, 1, item.given);
    // The failure text gives the size in bytes, which for the two mixed strings is larger than the
    // count the limit applies to.
    EXPECT_EQ(record.USBSerial().has_value(), item.kept) << (item.given ? item.given->size() : 0);
    if (item.kept) {
      EXPECT_EQ(record.USBSerial(), item.given);
    }
  }
}

TEST(DockUSBRecord, PrintedFormsNeverShowASerial) {
  OstrelDockPresenceSnapshot snapshot;
  // A recognisable serial, so that a printed form which let it through would fail the exact
  // comparison below.
  snapshot.docks.push_back(dock(10, "SECRET-DOCK"));
  std::ostringstream printed;
  // Covers a record on its own and a snapshot that contains one, since either could end up in a
  // log.
  printed << snapshot.docks.front() << " " << snapshot;
  EXPECT_EQ(printed.str(),
            "<OstrelDockUSBRecord: private USB identity> <OstrelDockPresenceSnapshot: private USB presence>");
  // GoogleTest prints compared values when an expectation fails, so its printer must take the
  // private form as well and not fall back to dumping the contents.
  EXPECT_EQ(::testing::PrintToString(snapshot), "<OstrelDockPresenceSnapshot: private USB presence>");
}

}  // namespace
}  // namespace ostrel::studio::testing
