// `ostrelctl identity --private-log F` for real: the receiver started by the
// stand-in OstrelStudio, talking to the ostrel-devsim daemon over its socket
// through the same USB host layer the Linux bus uses.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "receiver/device/private_identity.h"
#include "tests/support/child_process.h"
#include "tests/support/simulator_daemon.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The daemon ends on its own after this long should the test die.
constexpr std::chrono::seconds kDaemonSafetyNet{120};

TEST(IdentityEndToEnd, ReceiverWritesADocumentThatLoadsBack) {
  testing::TemporaryFolder folder;
  const fs::path installed = folder.path() / "installed";
  fs::create_directory(installed);
  const fs::path studio = testing::copyExecutable(OSTREL_STAND_IN_PARENT, installed, "OstrelStudio");
  const fs::path receiver = testing::copyExecutable(OSTREL_RECEIVER_PROGRAM, installed, "ostrelctl");
  const fs::path bus = folder.path() / "bus";
  testing::SpawnedSimulatorDaemon daemon(OSTREL_SIMULATOR_DAEMON, bus, std::nullopt, kDaemonSafetyNet);
  ASSERT_TRUE(daemon.ready());

  const fs::path log = folder.path() / "identity.json";
  const testing::ChildResult result =
      testing::runChild({studio.string(), receiver.string(), "identity", "--private-log", log.string()},
                        {"OSTREL_SIMULATOR_DIR=" + bus.string(), "XDG_DATA_HOME=" + (folder.path() / "data").string()});
  ASSERT_EQ(result.status, 0) << result.standardError;
  const Json report = Json::parse(result.standardOutput);
  EXPECT_EQ(report["privateLogWritten"], true);
  EXPECT_EQ(report["device"]["sensorSerial"], "redacted");

  Error error;
  const std::optional<Json> device = loadPrivateIdentity(log.string(), &error);
  ASSERT_TRUE(device) << error.debugString();
  EXPECT_EQ((*device)["sensorSerial"], "S0000001");
  EXPECT_EQ((*device)["usbSerial"], "OSTSENSOR001");

  // A second run refuses to replace the document.
  const testing::ChildResult again =
      testing::runChild({studio.string(), receiver.string(), "identity", "--private-log", log.string()},
                        {"OSTREL_SIMULATOR_DIR=" + bus.string(), "XDG_DATA_HOME=" + (folder.path() / "data").string()});
  EXPECT_EQ(again.status, 5) << again.standardError;
  EXPECT_EQ(again.standardOutput, "");
}

}  // namespace
}  // namespace ostrel
