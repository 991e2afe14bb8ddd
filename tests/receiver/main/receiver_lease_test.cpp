/*
 * Exercises the exclusive lease that guards receiver commands, using a lock file below a temporary
 * data folder, and the rules that choose the storage folder. Tests take the lease directly to see
 * the error, or run a small command under it to see the exit status, standard error and whether
 * the command ran. A lease held elsewhere gives status 75, and a lock or folder that fails its
 * checks gives 73; in both cases the command must not run. The storage tests at the end call the
 * path functions alone.
 */
#include "receiver/main/receiver_lease.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "receiver/records/progress.h"
#include "tests/support/child_process.h"

namespace ostrel::receiver {
namespace {

namespace fs = std::filesystem;

// The tests compare this text byte for byte, with its newline, so it has to change together with
// the message the receiver prints.
constexpr const char* kBusyMessage =
    "Another Ostrel receiver is already in use. Close or pause the other copy before resuming.\n";
constexpr const char* kFailedMessage =
    "This computer could not establish exclusive receiver ownership. No device was accessed.\n";

class ReceiverLeaseTest : public ::testing::Test {
 public:  // the tampering table reaches the paths through the fixture
  ReceiverLeaseTest() { environment_.xdgDataHome = (folder_.path() / "data").string(); }

  fs::path base() const { return folder_.path() / "data" / "Ostrel Studio"; }
  fs::path leaseFolder() const { return base() / "Receiver"; }
  fs::path lockFile() const { return leaseFolder() / "receiver.lock"; }

  // A null result means refusal, and `error` may be null. The lease lasts as long as the returned
  // pointer, so a caller that drops the result releases it at once.
  std::unique_ptr<OstrelReceiverLease> acquire(Error* error) {
    return OstrelReceiverLease::acquireDefaultLease(environment_, error);
  }

  // Runs a command under the lease, capturing standard error; returns the
  // status and whether the command ran.
  struct Outcome {
    int status;
    bool ran;
    std::string standardError;
  };
  Outcome runUnderLease(bool progress) {
    bool ran = false;
    ::testing::internal::CaptureStderr();
    const int status = runWithReceiverLease(
        [&ran] {
          ran = true;
          // 6 differs from the refusal statuses 73 and 75, so a status passed through from the
          // command can be told from one set by the lease.
          return 6;
        },
        progress ? ProgressSink::standardError() : ProgressSink(), environment_);
    // Reading the captured text also ends the capture, which must happen before the next run,
    // since GoogleTest allows one capture of standard error at a time.
    return {status, ran, ::testing::internal::GetCapturedStderr()};
  }

  testing::TemporaryFolder folder_;
  PrivateStorageEnvironment environment_;
};

TEST_F(ReceiverLeaseTest, CreatesPrivateFoldersAndLockAndRunsTheCommand) {
  const Outcome outcome = runUnderLease(true);
  EXPECT_TRUE(outcome.ran);
  EXPECT_EQ(outcome.status, 6);  // the command's status, unchanged
  // Progress is on, yet taking the lease successfully writes no message and no event.
  EXPECT_EQ(outcome.standardError, "");
  struct stat status {};
  ASSERT_EQ(stat(base().c_str(), &status), 0);
  // The mask drops the file type but keeps the set-ID and sticky bits, so the mode must match
  // exactly.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(leaseFolder().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(lockFile().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  // Nothing is written into the lock file, not even after a command has run.
  EXPECT_EQ(status.st_size, 0);
}

TEST_F(ReceiverLeaseTest, HeldLeaseMakesTheNextOneBusyUntilReleased) {
  Error error;
  auto first = acquire(&error);
  ASSERT_TRUE(first) << error.debugString();
  struct stat before {};
  ASSERT_EQ(stat(lockFile().c_str(), &before), 0);

  // The second attempt comes from the same process and must fail as well. A classic fcntl record
  // lock would not achieve this by itself, because such locks don't conflict within one process.
  EXPECT_FALSE(acquire(&error));
  EXPECT_EQ(error.domain, "OstrelReceiverLease");
  EXPECT_EQ(error.code, 1);

  const Outcome busy = runUnderLease(true);
  EXPECT_FALSE(busy.ran);
  EXPECT_EQ(busy.status, 75);
  // `rfind(text, 0)` looks only at position 0, which makes it a prefix test. It must stop the test
  // on failure, since the next line cuts off that many characters.
  ASSERT_EQ(busy.standardError.rfind(kBusyMessage, 0), 0u) << busy.standardError;
  const std::string line = busy.standardError.substr(std::string(kBusyMessage).size());
  ASSERT_EQ(line.rfind("OSTREL_EVENT ", 0), 0u);
  // "OSTREL_EVENT " is 13 characters long with its space; the JSON object follows.
  const Json record = Json::parse(line.substr(13));
  EXPECT_EQ(record["event"], "capture_finished");
  EXPECT_EQ(record["reason"], "receiver_busy");
  EXPECT_EQ(record["outcome"], "failed");
  EXPECT_EQ(record["captureIndex"], 1);
  EXPECT_EQ(record["captureDirectory"], ".");
  EXPECT_EQ(record["independentFailureDetected"], true);
  EXPECT_EQ(record.size(), 14u);  // the eleven fields and the three common keys

  // Without a progress sink the status stays the same, but only the message is printed.
  const Outcome quiet = runUnderLease(false);
  EXPECT_EQ(quiet.status, 75);
  EXPECT_EQ(quiet.standardError, kBusyMessage);

  first->releaseLease();
  first->releaseLease();  // harmless
  EXPECT_EQ(first->descriptor(), -1);
  // `first` still exists here, so it is the explicit release that frees the lock, not the
  // destructor.
  auto next = acquire(&error);
  ASSERT_TRUE(next) << error.debugString();
  struct stat after {};
  ASSERT_EQ(stat(lockFile().c_str(), &after), 0);
  // The same inode shows that release leaves the file in place. If it were deleted and made anew,
  // one process could hold a lock on the old file while another locked the new one.
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(ReceiverLeaseTest, TamperedLockOrFoldersAreRefusedAsGuardFailures) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing and get the fixture
    // as an argument.
    void (*tamper)(const ReceiverLeaseTest&);
  };
  const Case cases[] = {
      {"lock replaced by a symbolic link",
       [](const ReceiverLeaseTest& t) {
         // The link leads to the genuine lock file, so the link itself is the only thing wrong.
         fs::rename(t.lockFile(), t.leaseFolder() / "real.lock");
         fs::create_symlink(t.leaseFolder() / "real.lock", t.lockFile());
       }},
      {"lock with a second hard link",
       [](const ReceiverLeaseTest& t) { fs::create_hard_link(t.lockFile(), t.folder_.path() / "second-link"); }},
      {"lock readable by the group", [](const ReceiverLeaseTest& t) { chmod(t.lockFile().c_str(), 0640); }},
      {"lock is a folder",
       [](const ReceiverLeaseTest& t) {
         fs::remove(t.lockFile());
         fs::create_directory(t.lockFile());
       }},
      {"lease folder open to the group", [](const ReceiverLeaseTest& t) { chmod(t.leaseFolder().c_str(), 0750); }},
      {"lease folder is a symbolic link",
       [](const ReceiverLeaseTest& t) {
         fs::rename(t.leaseFolder(), t.base() / "elsewhere");
         fs::create_directory_symlink(t.base() / "elsewhere", t.leaseFolder());
       }},
      {"base writable by the group", [](const ReceiverLeaseTest& t) { chmod(t.base().c_str(), 0770); }},
      {"base is a symbolic link",
       [](const ReceiverLeaseTest& t) {
         // The base moves out of the data folder, so the clean-up in the loop has to remove
         // "moved" separately.
         fs::rename(t.base(), t.folder_.path() / "moved");
         fs::create_directory_symlink(t.folder_.path() / "moved", t.base());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from nothing. remove_all doesn't follow symbolic links, so a moved base
    // would survive the first call, and the second hard link also lies outside the data folder.
    // Removing a path that doesn't exist is not an error here.
    fs::remove_all(folder_.path() / "data");
    fs::remove_all(folder_.path() / "moved");
    fs::remove(folder_.path() / "second-link");
    ASSERT_TRUE(acquire(nullptr));  // creates everything, released at once
    c.tamper(*this);

    Error error;
    EXPECT_FALSE(acquire(&error));
    // Code 2 marks a failed check, as opposed to code 1 for a lease that is already held.
    EXPECT_EQ(error.code, 2);
    const Outcome refused = runUnderLease(true);
    EXPECT_FALSE(refused.ran);
    EXPECT_EQ(refused.status, 73);
    ASSERT_EQ(refused.standardError.rfind(kFailedMessage, 0), 0u) << refused.standardError;
    EXPECT_NE(refused.standardError.find("\"reason\":\"receiver_guard_failed\""), std::string::npos);
  }
}

TEST_F(ReceiverLeaseTest, BaseReadableByTheGroupIsAccepted) {
  ASSERT_TRUE(acquire(nullptr));
  // The base is judged less strictly than the lease folder: mode 0750 passes here but is refused
  // there, while group write access, 0770, is refused on the base too.
  ASSERT_EQ(chmod(base().c_str(), 0750), 0);
  Error error;
  EXPECT_TRUE(acquire(&error)) << error.debugString();
}

TEST(PrivateStorageTest, BaseFollowsTheXDGRules) {
  struct Case {
    std::optional<std::string> xdgDataHome;
    std::optional<std::string> home;
    std::optional<std::string> expected;
  };
  // An empty or relative data path counts as unset and falls back to the home folder. When the
  // home is relative or missing as well, there is no path and an error is set.
  const Case cases[] = {
      {"/data", "/home/u", "/data/Ostrel Studio"},
      {std::nullopt, "/home/u", "/home/u/.local/share/Ostrel Studio"},
      {"", "/home/u", "/home/u/.local/share/Ostrel Studio"},
      {"relative/data", "/home/u", "/home/u/.local/share/Ostrel Studio"},  // XDG: relative paths are ignored
      {std::nullopt, std::nullopt, std::nullopt},
      {"relative", "also-relative", std::nullopt},
  };
  for (const Case& c : cases) {
    // The "<unset>" mark keeps a missing value apart from an empty one in the trace.
    SCOPED_TRACE(c.xdgDataHome.value_or("<unset>") + " " + c.home.value_or("<unset>"));
    Error error;
    const auto path = privateStorageBasePath({c.xdgDataHome, c.home}, &error);
    if (c.expected) {
      ASSERT_TRUE(path);
      EXPECT_EQ(path->string(), *c.expected);
    } else {
      EXPECT_FALSE(path);
      EXPECT_EQ(error.domain, kPrivateStorageErrorDomain);
    }
  }
}

TEST(PrivateStorageTest, ResolvedBaseHasNoLinkLeft) {
  testing::TemporaryFolder folder;
  fs::create_directory(folder.path() / "real");
  fs::create_directory_symlink(folder.path() / "real", folder.path() / "linked");
  Error error;
  const auto base = resolvePrivateStorageBase({(folder.path() / "linked").string(), std::nullopt}, &error);
  ASSERT_TRUE(base) << error.debugString();
  // The temporary folder's own path may contain links, so it is made canonical as well. The last
  // component is appended afterwards because the test never creates it, and fs::canonical throws
  // for a path that doesn't exist.
  EXPECT_EQ(*base, fs::canonical(folder.path()) / "real" / "Ostrel Studio");
}

}  // namespace
}  // namespace ostrel::receiver
