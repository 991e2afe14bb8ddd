// The battery reports of a receiver run as the workspace shows them: read
// through the controller's own progress intake, aged by the one-second
// presentation timer on the manual clock, across wall-clock changes, and
// forgotten when a run starts; and the glow the controller gathers.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/json.h"
#include "protocol/battery_observation.h"
#include "tests/studio/control/docked_snapshot.h"
#include "tests/studio/control/receiver_run_fixture.h"

namespace ostrel::studio::testing {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

Json batteryLevelFields(std::uint8_t percent) {
  return OstrelBatteryObservationForCommand(kBatteryLevelCommand91, std::vector<std::uint8_t>{percent})
      .value_or(Json());
}

// Error flags of a status frame: 0x4000 depleted, 0x2000 empty.
Json batteryErrorFields(std::uint16_t errorFlags) {
  const std::vector<std::uint8_t> payload{0x00, 0x00, static_cast<std::uint8_t>(errorFlags & 0xFF),
                                          static_cast<std::uint8_t>(errorFlags >> 8)};
  return OstrelBatteryObservationForCommand(kSensorStatusCommandB1, payload).value_or(Json());
}

class SensorGlowBatteryTest : public ReceiverRunTest {
 protected:
  // Half a second between the presentation timer's ticks, so that each
  // tick() below runs exactly one of them.
  void SetUp() override {
    ReceiverRunTest::SetUp();
    executor_.advance(0.5);
  }
  void report(const Json& fields, std::string_view stamp) {
    controller_->consumeProgressData(progressLine("battery_status", fields, stamp), launch_);
  }
  // The battery as last shown: "<title> | <detail>".
  std::string battery() const {
    if (!presenter_.shown.battery) return "nothing shown";
    return presenter_.shown.battery->title + " | " + presenter_.shown.battery->detail;
  }
  // One tick of the presentation timer.
  void tick() { executor_.advance(1.0); }
};

TEST_F(SensorGlowBatteryTest, ALiveReportAgesOnThePresentationTimerAndStaysAsLastKnownAfterTheRun) {
  // The clock reads 09:14:03.527; the timer ticks at .027.
  report(batteryLevelFields(97), "2026-12-17T09:14:03Z");
  EXPECT_EQ(battery(), "Battery High | Reported 97% · 0s ago");
  ASSERT_TRUE(presenter_.shown.battery);
  EXPECT_EQ(presenter_.shown.battery->symbolName, "battery.75percent");
  executor_.advance(58.0);
  tick();
  EXPECT_EQ(battery(), "Battery High | Reported 97% · 59s ago");
  tick();
  EXPECT_EQ(battery(), "Battery High | Reported 97% · 1m ago");
  tick();
  EXPECT_EQ(battery(), "Battery High · Last known | Reported 97% · 1m ago");

  // A fresh report is current again; when the run ends it stays, as last known.
  report(batteryLevelFields(92), "2026-12-17T09:15:04Z");
  EXPECT_EQ(battery(), "Battery Medium | Reported 92% · 0s ago");
  givenCaptureActive(state(), false);
  tick();
  EXPECT_EQ(battery(), "Battery Medium · Last known | Last report 92% · 1s ago");
}

TEST_F(SensorGlowBatteryTest, AgesAndAcceptanceFollowTheWallClockWhenItIsSet) {
  report(batteryLevelFields(97), "2026-12-17T09:14:03Z");
  // The wall clock is set ten minutes ahead: the report is ten minutes old.
  clock_.jumpWallTime(minutes(10));
  tick();
  EXPECT_EQ(battery(), "Battery High · Last known | Reported 97% · 10m ago");
  report(batteryLevelFields(92), "2026-12-17T09:24:04Z");
  EXPECT_EQ(battery(), "Battery Medium | Reported 92% · 0s ago");

  // Set an hour back: the kept report now lies ahead and reads 0 s old; a
  // report stamped by the old time is too far ahead, one by the new time is
  // older than the kept one of its kind, but the other kind is its own.
  clock_.jumpWallTime(-hours(1));
  tick();
  EXPECT_EQ(battery(), "Battery Medium | Reported 92% · 0s ago");
  report(batteryLevelFields(100), "2026-12-17T09:24:06Z");
  report(batteryLevelFields(100), "2026-12-17T08:24:06Z");
  EXPECT_EQ(battery(), "Battery Medium | Reported 92% · 0s ago");
  report(batteryErrorFields(0x4000), "2026-12-17T08:24:06Z");
  EXPECT_EQ(battery(), "Battery depleted | Sensor reported · Return to dock");
  ASSERT_TRUE(presenter_.shown.battery);
  EXPECT_TRUE(presenter_.shown.battery->warning);
}

TEST_F(SensorGlowBatteryTest, ReportsCountOnlyInALiveRunOfTheSameSensorUntilTheNextReset) {
  // Outside a run a report is dropped, even when handed over directly.
  givenCaptureActive(state(), false);
  controller_->applyBatteryObservation(progressRecord("battery_status", batteryLevelFields(97)));
  EXPECT_TRUE(state().battery.batteryRecord.is_null());

  freshRun();
  report(batteryLevelFields(40), "2026-12-17T09:14:03Z");
  EXPECT_EQ(battery(), "Battery Critical | Dock to recharge · Reported 40% · 0s ago");

  // The dock reports another sensor: nothing more is believed, and the old
  // reading is no longer shown as this sensor's.
  state().battery.batteryIdentityInvalidated = true;
  report(batteryErrorFields(0x4000), "2026-12-17T09:14:03Z");
  EXPECT_TRUE(state().battery.batteryErrorRecord.is_null());
  tick();
  EXPECT_EQ(battery(), "Battery — | Connection changed · Awaiting new reading");

  // The next run's reset forgets the reports and the changed sensor.
  givenDocked(state(), dockedSnapshot());
  controller_->resetBatteryObservation();
  EXPECT_TRUE(state().battery.batteryRecord.is_null());
  EXPECT_FALSE(state().battery.batteryObservedAt.has_value());
  EXPECT_FALSE(state().battery.batteryIdentityInvalidated);
  EXPECT_EQ(battery(), "Battery — | Docked · Charge level not reported");
  report(batteryLevelFields(100), "2026-12-17T09:14:04Z");
  EXPECT_EQ(battery(), "Battery Full | Reported 100% · 0s ago");
}

TEST_F(SensorGlowBatteryTest, TheGlowIsGatheredFromTheRunThePhaseAndTheDock) {
  givenAutomaticAcquisition(state());
  givenDocked(state(), dockedSnapshot());
  controller_->refreshSensorGlows();
  EXPECT_EQ(presenter_.shown.sensorGlow, OstrelSensorGlowState::kDocked);

  givenDockChanged(state(), [](OstrelDockPresenceSnapshot& snapshot) {
    snapshot.state = OstrelDockPresenceState::DockOnly;
    snapshot.sensors.clear();
  });
  // The records' changes of phase bring the glow along by themselves.
  feed("image_transfer_started");
  EXPECT_EQ(presenter_.shown.sensorGlow, OstrelSensorGlowState::kTransferring);

  feed("sensor_error");
  EXPECT_EQ(presenter_.shown.sensorGlow, OstrelSensorGlowState::kAttention);

  givenAutomaticAcquisition(state(), false);
  EXPECT_EQ(controller_->currentSensorGlowState(), OstrelSensorGlowState::kOff);
}

}  // namespace
}  // namespace ostrel::studio::testing
