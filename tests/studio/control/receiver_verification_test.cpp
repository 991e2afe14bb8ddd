/*
 * Checks the exit status and error text that verifyReceiver gives for fake receiver scripts and
 * for paths that cannot be run, then how the receiver's path is derived from the executable's. A
 * helper runs each verification with a pipe as its error descriptor and returns the status with
 * the text caught. Receivers live in a temporary folder made by each test that needs one.
 */
#include "studio/supervision/receiver_verification.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "common/unique_fd.h"
#include "tests/studio/support/fake_receiver_script.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio::testing {
namespace {

// Runs the verification with its error text caught in a pipe.
struct Verification {
  int status;
  std::string errorText;
};

Verification verify(const std::filesystem::path& receiver) {
  int ends[2];
  // O_CLOEXEC closes both ends in a receiver once it is executed, so no such child can hold the
  // write end open.
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  // Nothing reads the pipe until the verification returns, so its error text must fit in the
  // pipe's buffer.
  Verification result{verifyReceiver(receiver, writeEnd.get()), {}};
  // While this process holds a write end, the loop below would never see end of file and would
  // block.
  writeEnd.reset();
  char buffer[512];
  for (ssize_t got; (got = ::read(readEnd.get(), buffer, sizeof buffer)) > 0;) {
    result.errorText.append(buffer, static_cast<std::size_t>(got));
  }
  return result;
}

TEST(ReceiverVerification, ReturnsTheReceiversVerdict) {
  ostrel::testing::TemporaryFolder folder;
  const std::vector<std::string> arguments = {"verify-studio-parent"};
  const struct {
    std::string name;
    FakeReceiverScript script;
    // Death by a signal is expected as 128 plus its number, so SIGTERM (15) gives 143.
    int status;
  } cases[] = {
      {"accepting", FakeReceiverScript(arguments).requireOnlyStandardDescriptors().standardOutput("x86_64\n"), 0},
      {"refusing",
       FakeReceiverScript(arguments).standardError("Open Ostrel Studio to use this capture receiver.\n").exitWith(77),
       77},
      {"killed", FakeReceiverScript(arguments).killedBy(SIGTERM), 128 + SIGTERM},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const std::filesystem::path receiver = testCase.script.install(folder.path(), testCase.name);
    const Verification result = verify(receiver);
    EXPECT_EQ(result.status, testCase.status);
    EXPECT_EQ(result.errorText, "");  // the receiver's own messages go to the inherited streams
  }
}

TEST(ReceiverVerification, AMissingOrUnusableReceiverGivesOne) {
  ostrel::testing::TemporaryFolder folder;
  const std::filesystem::path missing = folder.path() / "ostrelctl";
  EXPECT_EQ(verify(missing).status, 1);
  EXPECT_EQ(verify(missing).errorText, "");

  const std::filesystem::path notExecutable = folder.path() / "not-executable";
  // The temporary stream closes at the end of this statement, so the content is written before the
  // mode changes.
  std::ofstream(notExecutable) << "#!/bin/sh\nexit 0\n";
  ::chmod(notExecutable.c_str(), 0644);
  EXPECT_EQ(verify(notExecutable).status, 1);
  EXPECT_EQ(verify(notExecutable).errorText, "");
  EXPECT_EQ(verify(folder.path()).status, 1);  // a folder is no program

  // Executable, but no program the system can start.
  const std::filesystem::path unstartable = folder.path() / "unstartable";
  std::ofstream(unstartable) << "not a program\n";
  ::chmod(unstartable.c_str(), 0755);
  const Verification result = verify(unstartable);
  EXPECT_EQ(result.status, 1);
  // With neither a "#!" line nor a binary header, exec fails with ENOEXEC, whose system text ends
  // the message.
  EXPECT_EQ(result.errorText, "Unable to start " + unstartable.string() + ". Exec format error.\n");
}

TEST(ReceiverVerification, TheReceiverIsLookedForBesideTheExecutable) {
  EXPECT_EQ(receiverBeside("/opt/ostrel/bin/OstrelStudio"), "/opt/ostrel/bin/ostrelctl");
  const std::optional<std::filesystem::path> self = studioExecutablePath();
  ASSERT_TRUE(self);
  // Tied to the name of the test binary; renaming that target breaks this check.
  EXPECT_EQ(self->filename(), "studio_control_tests");
}

}  // namespace
}  // namespace ostrel::studio::testing
