// ostrelctl run for real under the stand-in OstrelStudio: what the entry point
// prints and returns for each kind of command line. Commands that reach the
// lease are run while the test holds the lease, so they end at the lease
// whatever the command would do.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "receiver/main/receiver_lease.h"
#include "receiver/main/usage_text.h"
#include "tests/support/child_process.h"

namespace ostrel::receiver {
namespace {

namespace fs = std::filesystem;

// Expected at the very start of standard error together with exit status 75. The tests match it as
// a prefix because a progress record may follow it.
constexpr const char* kBusyMessage =
    "Another Ostrel receiver is already in use. Close or pause the other copy before resuming.\n";
constexpr const char* kFailedMessage =
    "This computer could not establish exclusive receiver ownership. No device was accessed.\n";

// Puts both programs in one fresh folder per test and points the child and the test at the same
// data folder. Sharing that folder is what lets a lease taken inside the test block the receiver
// that run() starts.
class ReceiverProgramTest : public ::testing::Test {
 protected:
  ReceiverProgramTest() {
    const auto installed = folder_.path() / "installed";
    fs::create_directory(installed);
    studio_ = testing::copyExecutable(OSTREL_STAND_IN_PARENT, installed, "OstrelStudio");
    receiver_ = testing::copyExecutable(OSTREL_RECEIVER_PROGRAM, installed, "ostrelctl");
    // The data folder is only named here, not created. Its later absence therefore shows that no
    // lease was attempted.
    environment_.xdgDataHome = (folder_.path() / "data").string();
  }

  // Starts the studio copy with the receiver's path as its first argument, followed by the
  // receiver's own arguments. The vector is taken by value so that these two can be put in front
  // without touching the caller's row.
  testing::ChildResult run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {studio_.string(), receiver_.string()});
    return testing::runChild(arguments, {"XDG_DATA_HOME=" + *environment_.xdgDataHome});
  }

  // The order of these options matters: the same words with --continuous ahead of --progress-json
  // are answered with the usage text and status 64.
  std::vector<std::string> continuous() const {
    return {"capture", dir(), "--identity-log", "L", "--wait", "--progress-json", "--continuous"};
  }
  std::string dir() const { return (folder_.path() / "new").string(); }

  testing::TemporaryFolder folder_;
  fs::path studio_;
  fs::path receiver_;
  PrivateStorageEnvironment environment_;
};

TEST_F(ReceiverProgramTest, EntryPointAnswersOfItsOwn) {
  struct Row {
    std::vector<std::string> arguments;
    int status;
    std::string standardError;
  };
  const std::string usage = receiverUsageText();
  // Some rows differ from an accepted command line in one detail. Registry numbers 5 and 5 end
  // with 64, while 5 and 6 get as far as the lease in the next test. A log name of the single byte
  // 0xFF, which is not valid UTF-8, gets the usage text, while "F" is accepted. A timeout of 601
  // is one past the upper bound, and an empty one counts as no number.
  const std::vector<Row> rows = {
      {{}, 77, "Open Ostrel Studio to use this capture receiver.\n"},
      {{"verify-studio-parent", "now"}, 77, ""},
      {{"inspect"}, 77, ""},
      {{"status"}, 77, ""},
      {{"link-check", "--private-log", "F"}, 77, ""},
      {{"decode", "P", "E"}, 77, ""},
      {{"verify-stream", "S"}, 77, ""},
      {{"capture"}, 64, usage},
      {{"capture", dir(), "--identity-log", "L", "--wait", "--continuous", "--progress-json"}, 64, usage},
      {{"identity", "--private-log", "\xff"}, 64, usage},
      {{"capture", dir(), "--identity-log", "L", "--seconds", "601"},
       64,
       "Capture timeout must be a number from 1 through 600 seconds.\n"},
      {{"capture", dir(), "--identity-log", "L", "--seconds", "", "--progress-json"},
       64,
       "Capture timeout must be a number from 1 through 600 seconds.\n"},
      {{"link-initialize", "--sensor", "S", "--dock-usb", "U", "--sensor-usb", "V", "--dock-address", "A",
        "--sensor-address", "B", "--dock-registry", "5", "--sensor-registry", "5", "--private-log", "F"},
       64,
       ""},
  };
  for (const Row& row : rows) {
    std::string joined;
    for (const auto& argument : row.arguments) joined += "[" + argument + "]";
    SCOPED_TRACE(joined);
    const testing::ChildResult result = run(row.arguments);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.standardOutput, "");
    // The whole text is compared, so the row with a bad timeout and --progress-json also proves
    // that no progress record is written for a malformed command line.
    EXPECT_EQ(result.standardError, row.standardError);
  }
  EXPECT_FALSE(fs::exists(folder_.path() / "data"));  // nothing reached the lease
}

TEST_F(ReceiverProgramTest, DeviceCommandsWaitForTheLeaseWithTheirProgressSetting) {
  Error error;
  // The lease must stay in this variable until the last row has run. If it were dropped earlier,
  // the receiver could take the lease itself and carry out the command.
  auto held = OstrelReceiverLease::acquireDefaultLease(environment_, &error);
  ASSERT_TRUE(held) << error.debugString();

  std::vector<std::string> approved = continuous();
  approved.push_back("--approved-tail-completion-trial");
  struct Row {
    std::vector<std::string> arguments;
    bool progress;
  };
  // The flag says whether a progress record must follow the busy message. It is true exactly for
  // the rows that carry --progress-json, including those built from continuous().
  const std::vector<Row> rows = {
      {{"identity"}, false},
      {{"identity", "--private-log", "F"}, false},
      {{"capture", dir(), "--identity-log", "L", "--wait"}, false},
      {{"capture", dir(), "--identity-log", "L", "--wait", "--progress-json"}, true},
      {{"capture", dir(), "--identity-log", "L", "--seconds", "5"}, false},
      {{"capture", dir(), "--identity-log", "L", "--seconds", "5", "--progress-json"}, true},
      {continuous(), true},
      {approved, true},
      {{"download-last", dir(), "--identity-log", "L", "--progress-json"}, true},
      {{"download-last-docked", dir(), "--identity-log", "L", "--progress-json"}, true},
      {{"link-initialize", "--sensor", "S", "--dock-usb", "U", "--sensor-usb", "V", "--dock-address", "A",
        "--sensor-address", "B", "--dock-registry", "5", "--sensor-registry", "6", "--private-log", "F"},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments.front() + " " + std::to_string(row.arguments.size()));
    const testing::ChildResult result = run(row.arguments);
    EXPECT_EQ(result.status, 75);
    EXPECT_EQ(result.standardOutput, "");
    // This must stop the test on a mismatch, because the next line cuts off the message by its
    // length and would throw on a shorter text.
    ASSERT_EQ(result.standardError.rfind(kBusyMessage, 0), 0u) << result.standardError;
    const std::string rest = result.standardError.substr(std::string(kBusyMessage).size());
    if (row.progress) {
      EXPECT_EQ(rest.rfind("OSTREL_EVENT {", 0), 0u) << rest;
      EXPECT_NE(rest.find("\"reason\":\"receiver_busy\""), std::string::npos);
      EXPECT_EQ(rest.back(), '\n');
    } else {
      // Without --progress-json the busy message is the complete output, with no trailing record.
      EXPECT_EQ(rest, "");
    }
  }
  // The refusal comes before the output folder is made, so a busy receiver leaves no empty capture
  // folder behind.
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(ReceiverProgramTest, VanishedStudioDoesNotKillTheReceiver) {
  // The refusal message and the progress record go to a pipe nobody reads:
  // the receiver must still end with its own status, not die of SIGPIPE.
  auto held = OstrelReceiverLease::acquireDefaultLease(environment_, nullptr);
  ASSERT_TRUE(held);
  // The continuous command line includes --progress-json, so the receiver has two things to write
  // to the broken pipe, not just one.
  std::vector<std::string> arguments = continuous();
  arguments.insert(arguments.begin(), {studio_.string(), receiver_.string()});
  const testing::ChildResult result =
      testing::runChild(arguments, {"XDG_DATA_HOME=" + *environment_.xdgDataHome}, /*brokenStandardError=*/true);
  EXPECT_EQ(result.status, 75);
}

TEST_F(ReceiverProgramTest, UnsafeLockFileEndsWithGuardFailure) {
  // The returned lease is a temporary and is gone at the end of this statement, but its lock file
  // stays. The child then meets a free lock with wrong permissions and not a busy one, hence 73
  // and not 75.
  ASSERT_TRUE(OstrelReceiverLease::acquireDefaultLease(environment_, nullptr));
  const auto lock = folder_.path() / "data" / "Ostrel Studio" / "Receiver" / "receiver.lock";
  // Mode 0644 lets group and others read the lock file, which is enough for the receiver to refuse
  // it.
  ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
  const testing::ChildResult result = run(continuous());
  EXPECT_EQ(result.status, 73);
  ASSERT_EQ(result.standardError.rfind(kFailedMessage, 0), 0u) << result.standardError;
  EXPECT_NE(result.standardError.find("\"reason\":\"receiver_guard_failed\""), std::string::npos);
  struct stat status {};
  ASSERT_EQ(stat(lock.c_str(), &status), 0);
  // The mask drops the file type bits that st_mode also holds and leaves only the permission bits.
  EXPECT_EQ(status.st_mode & 07777, 0644u);  // nothing is repaired
}

}  // namespace
}  // namespace ostrel::receiver
