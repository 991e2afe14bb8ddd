// The real receiver started by the real studio's supervisor (the studio's
// development run, which shows no window) against the simulator daemon: the
// receiver passes its parent check, gets only the streams meant for it and
// default signal dispositions, and a SIGINT through the supervisor stops a
// continuous capture with 130.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/process/child_process.h"
#include "tests/support/child_process.h"
#include "tests/support/file_reading.h"
#include "tests/support/simulator_daemon.h"
#include "tests/support/temporary_folder.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::readWhole;

constexpr std::chrono::seconds kDaemonSafetyNet{120};
constexpr const char* kDevelopmentRunVariable = "OSTREL_DEVELOPMENT_RECEIVER_RUN";
constexpr std::uint64_t kStandardSignals = 0x7fffffffULL;

std::uint64_t bitOf(int signalNumber) { return 1ULL << (signalNumber - 1); }

std::uint64_t statusField(const std::string& status, const std::string& name, int base) {
  const std::size_t at = status.find("\n" + name + ":\t");
  if (at == std::string::npos) return ~0ULL;
  return std::stoull(status.substr(at + name.size() + 3, 16), nullptr, base);
}

// What each descriptor of a process refers to, by number.
std::map<int, std::string> descriptorsOf(pid_t pid) {
  std::map<int, std::string> found;
  const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::error_code failed;
    const fs::path target = fs::read_symlink(entry.path(), failed);
    if (!failed) found[std::stoi(entry.path().filename().string())] = target.string();
  }
  return found;
}

// Reads `fd` until a line ends; empty at the end of the stream.
std::string readLine(int fd) {
  std::string line;
  char byte = 0;
  while (::read(fd, &byte, 1) == 1) {
    if (byte == '\n') return line;
    line += byte;
  }
  return line;
}

class SupervisionEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(installed());
    studio_ = testing::copyExecutable(OSTREL_STUDIO_PROGRAM, installed(), "OstrelStudio");
    receiver_ = testing::copyExecutable(OSTREL_RECEIVER_PROGRAM, installed(), "ostrelctl");
    fs::create_directory(session());
    ASSERT_EQ(::chmod(session().c_str(), 0700), 0);
    ASSERT_TRUE(daemon_.ready());
  }

  fs::path installed() const { return folder_ / "installed"; }
  fs::path session() const { return folder_ / "session"; }
  std::vector<std::string> environment() const {
    return {testing::simulatorFolderVariable(folder_ / "bus"), "XDG_DATA_HOME=" + (folder_ / "data").string(),
            std::string(kDevelopmentRunVariable) + "=" + session().string()};
  }

  testing::TemporaryFolder folder_;
  testing::SpawnedSimulatorDaemon daemon_{OSTREL_SIMULATOR_DAEMON, folder_ / "bus", std::nullopt, kDaemonSafetyNet};
  fs::path studio_;
  fs::path receiver_;
};

TEST_F(SupervisionEndToEnd, AContinuousReceiverStartedByTheStudioIsStoppedWithSigintAndReports130) {
  const fs::path identity = session() / "identity.json";
  const testing::ChildResult identified =
      testing::runChild({studio_.string(), "identity", "--private-log", identity.string()}, environment());
  ASSERT_EQ(identified.status, 0) << identified.standardOutput << readWhole(session() / "identity-stderr.log");
  EXPECT_EQ(identified.standardOutput, "status 0\n");

  const std::vector<std::string> capture = {
      "capture",     (session() / "capture").string(), "--identity-log", identity.string(), "--wait", "--progress-json",
      "--continuous"};
  // The studio starts with SIGHUP and SIGUSR2 ignored, which its child must not inherit.
  platform::SpawnOptions options;
  options.arguments = {"/bin/sh", "-c", "trap '' HUP USR2; exec \"$0\" \"$@\"", studio_.string()};
  options.arguments.insert(options.arguments.end(), capture.begin(), capture.end());
  options.standardInput = platform::ChildStream::pipe();
  options.standardOutput = platform::ChildStream::pipe();
  options.environmentAdditions = environment();
  Error error;
  std::optional<platform::ChildProcess> studio = platform::ChildProcess::spawn(options, &error);
  ASSERT_TRUE(studio) << error.debugString();

  const std::string listening = readLine(studio->standardOutput());
  ASSERT_EQ(listening.rfind("listening ", 0), 0u) << listening << readWhole(session() / "receiver-stderr.log");
  const pid_t pid = std::stoi(listening.substr(10));
  const std::string proc = "/proc/" + std::to_string(pid);

  std::string expectedCommandLine = receiver_.string() + '\0';
  for (const std::string& argument : capture) expectedCommandLine += argument + '\0';
  EXPECT_EQ(testing::readWhole(proc + "/cmdline"), expectedCommandLine);
  const std::string status = testing::readWhole(proc + "/status");
  EXPECT_EQ(statusField(status, "PPid", 10), static_cast<std::uint64_t>(studio->pid()));
  // The receiver ignores SIGPIPE itself; nothing else is ignored or blocked.
  EXPECT_EQ(statusField(status, "SigIgn", 16) & kStandardSignals & ~bitOf(SIGPIPE), 0u);
  EXPECT_EQ(statusField(status, "SigBlk", 16) & kStandardSignals, 0u);

  // Standard input and error are the studio's pipes, standard output the
  // null device; every other descriptor is the receiver's own, none the studio's.
  const std::map<int, std::string> child = descriptorsOf(pid);
  const std::map<int, std::string> parent = descriptorsOf(studio->pid());
  ASSERT_TRUE(child.count(0) && child.count(1) && child.count(2));
  EXPECT_EQ(child.at(1), "/dev/null");
  std::set<std::string> parentTargets;
  for (const auto& [fd, target] : parent) parentTargets.insert(target);
  EXPECT_TRUE(parentTargets.count(child.at(0))) << child.at(0);
  EXPECT_TRUE(parentTargets.count(child.at(2))) << child.at(2);
  for (const auto& [fd, target] : child) {
    if (fd > 2) {
      EXPECT_FALSE(parentTargets.count(target)) << "descriptor " << fd << " " << target;
    }
  }

  ASSERT_TRUE(studio->writeInput("\n", &error)) << error.debugString();
  EXPECT_EQ(readLine(studio->standardOutput()), "status 130");
  const std::optional<platform::ChildExit> exit = studio->wait(&error);
  ASSERT_TRUE(exit) << error.debugString();
  EXPECT_EQ(exit->status(), 130);
  EXPECT_THAT(readWhole(session() / "receiver-stderr.log"), HasSubstr("\"event\":\"receiver_listening\""));
}

}  // namespace
}  // namespace ostrel
