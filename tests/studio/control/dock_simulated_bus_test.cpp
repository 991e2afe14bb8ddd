// The studio's dock monitor on the simulated bus that the ostrel-devsim daemon
// serves: the registry the studio makes from OSTREL_SIMULATOR_DIR shows the
// same dock and sensor, with the same entry identifiers, as the receiver's
// registry, and `ostrelctl identity` queries the sensor the monitor saw.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/host/usb_host_factory.h"
#include "receiver/device/private_identity.h"
#include "studio/dock/dock_monitor.h"
#include "studio/dock/dock_registry_reader.h"
#include "tests/studio/support/studio_doubles.h"
#include "tests/support/child_process.h"
#include "tests/support/simulator_daemon.h"

namespace ostrel::studio::testing {
namespace {

namespace fs = std::filesystem;

// The daemon ends on its own after this long should the test die.
constexpr std::chrono::seconds kDaemonSafetyNet{120};

// Points the process's registry at the daemon for one test.
class SimulatorFolderVariable {
 public:
  explicit SimulatorFolderVariable(const fs::path& folder) { ::setenv("OSTREL_SIMULATOR_DIR", folder.c_str(), 1); }
  ~SimulatorFolderVariable() { ::unsetenv("OSTREL_SIMULATOR_DIR"); }
  SimulatorFolderVariable(const SimulatorFolderVariable&) = delete;
  SimulatorFolderVariable& operator=(const SimulatorFolderVariable&) = delete;
};

class DockOnSimulatedBusTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon_.ready()); }

  void script(const Json& command) {
    Error error;
    ASSERT_TRUE(daemon_.send(command, &error)) << error.debugString();
  }

  ostrel::testing::TemporaryFolder folder_;
  fs::path bus_ = folder_.path() / "bus";
  ostrel::testing::SpawnedSimulatorDaemon daemon_{OSTREL_SIMULATOR_DAEMON, bus_, std::nullopt, kDaemonSafetyNet};
  SimulatorFolderVariable variable_{bus_};
};

TEST_F(DockOnSimulatedBusTest, TheStudioAndTheReceiverSeeOneDockWithTheSameEntryIdentifiers) {
  // The sysfs root is never read while the variable names the daemon.
  const DockRegistryReader reader = systemDockRegistryReader(folder_.path() / "no-sysfs");
  const DockRegistryReading reading = reader();
  ASSERT_TRUE(reading.has_value());
  const OstrelDockPresenceSnapshot seen = classifyDockRegistryReading(reading);
  ASSERT_TRUE(seen.hasUniqueDockAndSensor());

  // The receiver's registry, as `ostrelctl link-initialize` checks the
  // identifiers the studio hands it.
  const std::unique_ptr<OstrelLinkCheckEnvironment> environment = OstrelCreateLinkEnvironment([] { return false; });
  Error error;
  const std::optional<OstrelLinkSnapshot> linked = environment->snapshotWithError(&error);
  ASSERT_TRUE(linked.has_value()) << error.debugString();
  EXPECT_EQ((*linked)[kLinkDockIndex].deviceRegistryEntryID, seen.dockRegistryEntryID());
  EXPECT_EQ((*linked)[kLinkSensorIndex].deviceRegistryEntryID, seen.sensorRegistryEntryID());
  EXPECT_EQ((*linked)[kLinkDockIndex].usbSerial, seen.dockUSBSerial());
  EXPECT_EQ((*linked)[kLinkSensorIndex].usbSerial, seen.sensorUSBSerial());

  // `ostrelctl identity`, started as the studio starts it, queries that sensor.
  const fs::path installed = folder_.path() / "installed";
  fs::create_directory(installed);
  const fs::path studio = ostrel::testing::copyExecutable(OSTREL_STAND_IN_PARENT, installed, "OstrelStudio");
  const fs::path receiver = ostrel::testing::copyExecutable(OSTREL_RECEIVER_PROGRAM, installed, "ostrelctl");
  const fs::path log = folder_.path() / "identity.json";
  const ostrel::testing::ChildResult result = ostrel::testing::runChild(
      {studio.string(), receiver.string(), "identity", "--private-log", log.string()},
      {"OSTREL_SIMULATOR_DIR=" + bus_.string(), "XDG_DATA_HOME=" + (folder_.path() / "data").string()});
  ASSERT_EQ(result.status, 0) << result.standardError;
  const std::optional<Json> identity = loadPrivateIdentity(log.string(), &error);
  ASSERT_TRUE(identity.has_value()) << error.debugString();
  EXPECT_EQ((*identity)["usbSerial"], seen.sensorUSBSerial());
}

TEST_F(DockOnSimulatedBusTest, TheMonitorFollowsTheSensorBeingLiftedAndSeatedAgain) {
  ManualStudioClock clock;
  ManualExecutor executor(clock);
  OstrelDockMonitor monitor(executor, systemDockRegistryReader(folder_.path() / "no-sysfs"),
                            [&clock] { return clock.monotonicSeconds(); });
  std::vector<OstrelDockPresenceSnapshot> published;
  monitor.setSnapshotChanged([&](const OstrelDockPresenceSnapshot& snapshot, bool) { published.push_back(snapshot); });
  monitor.start();
  executor.advance(0.61);
  ASSERT_EQ(published.size(), 1u);
  ASSERT_TRUE(published[0].eligibleForAutomaticIdentity());

  script(Json{{"action", "lift"}});
  executor.advance(0.81);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1].state, OstrelDockPresenceState::DockOnly);
  EXPECT_EQ(published[1].dockRegistryEntryID(), published[0].dockRegistryEntryID());

  // Seated again: a new attachment, published at once under a new identity.
  script(Json{{"action", "dock"}});
  executor.advance(0.25);
  ASSERT_EQ(published.size(), 3u);
  EXPECT_FALSE(published[2].settled);
  EXPECT_EQ(published[2].state, OstrelDockPresenceState::Docked);
  EXPECT_NE(published[2].sensorRegistryEntryID(), published[0].sensorRegistryEntryID());
  EXPECT_EQ(published[2].sensorDockEpoch, published[0].sensorDockEpoch + 2);
}

}  // namespace
}  // namespace ostrel::studio::testing
