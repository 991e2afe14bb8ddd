// `ostrelctl identity --private-log F` for real: the receiver started by the
// stand-in OstrelStudio, talking to the ostrel-devsim daemon over its socket
// through the same USB host layer the Linux bus uses.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/unique_fd.h"
#include "receiver/device/private_identity.h"
#include "tests/support/child_process.h"

extern char** environ;

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The daemon, started in its own folder and ended (SIGTERM, then waited for)
// when the test is done with it.
class SimulatorDaemon {
 public:
  explicit SimulatorDaemon(const fs::path& folder) {
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) return;
    UniqueFd readEnd(errorPipe[0]);
    UniqueFd writeEnd(errorPipe[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
    const std::string program = OSTREL_SIMULATOR_DAEMON;
    const std::string folderText = folder.string();
    // A safety net: the daemon ends on its own should the test die.
    const char* arguments[] = {program.c_str(), "--dir", folderText.c_str(), "--exit-after", "120", nullptr};
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, const_cast<char* const*>(arguments),
                                      environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      return;
    }
    writeEnd.reset();
    // The daemon announces itself once its socket listens.
    std::string line;
    char c = 0;
    while (::read(readEnd.get(), &c, 1) == 1) {
      if (c == '\n') {
        if (line.find("serving") != std::string::npos) {
          ready_ = true;
          break;
        }
        line.clear();
      } else {
        line.push_back(c);
      }
    }
    errors_ = std::move(readEnd);  // kept open so the daemon never writes into a closed pipe
  }
  ~SimulatorDaemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  UniqueFd errors_;
};

TEST(IdentityEndToEnd, ReceiverWritesADocumentThatLoadsBack) {
  testing::TemporaryFolder folder;
  const fs::path installed = folder.path() / "installed";
  fs::create_directory(installed);
  const fs::path studio = testing::copyExecutable(OSTREL_STAND_IN_PARENT, installed, "OstrelStudio");
  const fs::path receiver = testing::copyExecutable(OSTREL_RECEIVER_PROGRAM, installed, "ostrelctl");
  const fs::path bus = folder.path() / "bus";
  SimulatorDaemon daemon(bus);
  ASSERT_TRUE(daemon.ready());

  const fs::path log = folder.path() / "identity.json";
  const testing::ChildResult result = testing::runChild(
      {studio.string(), receiver.string(), "identity", "--private-log", log.string()},
      {"OSTREL_SIMULATOR_DIR=" + bus.string(), "XDG_DATA_HOME=" + (folder.path() / "data").string()});
  ASSERT_EQ(result.status, 0) << result.standardError;
  const Json report = Json::parse(result.standardOutput);
  EXPECT_EQ(report["privateLogWritten"], true);
  EXPECT_EQ(report["device"]["sensorSerial"], "redacted");

  Error error;
  const std::optional<Json> device = loadPrivateIdentity(log.string(), &error);
  ASSERT_TRUE(device) << error.debugString();
  EXPECT_EQ((*device)["sensorSerial"], "S0000001");
  EXPECT_EQ((*device)["usbSerial"], "OSTSENSOR0001");

  // A second run refuses to replace the document.
  const testing::ChildResult again = testing::runChild(
      {studio.string(), receiver.string(), "identity", "--private-log", log.string()},
      {"OSTREL_SIMULATOR_DIR=" + bus.string(), "XDG_DATA_HOME=" + (folder.path() / "data").string()});
  EXPECT_EQ(again.status, 5) << again.standardError;
  EXPECT_EQ(again.standardOutput, "");
}

}  // namespace
}  // namespace ostrel
