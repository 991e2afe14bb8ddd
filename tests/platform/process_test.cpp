/*
 * Runs real programs, mostly short shell scripts, and judges the child process code by exit
 * values, bytes from the pipes and errno. Most tests use runChildToEnd, which starts the child,
 * feeds it, collects its output and waits in one call; those that need control between these steps
 * use ChildProcess::spawn and act on the value it returns. Several tests change the environment,
 * signal dispositions or signal mask of the test program itself. That state belongs to the whole
 * process, so it has to be put back before another test runs.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "platform/process/child_process.h"
#include "tests/platform/saved_signal_state.h"
#include "tests/support/error_expectations.h"

namespace ostrel::platform {
namespace {

constexpr const char* kShell = "/bin/sh";

// Sets only the arguments. Each test chooses the streams it cares about before it starts the
// child.
SpawnOptions shell(const std::string& script) {
  SpawnOptions options;
  options.arguments = {kShell, "-c", script};
  return options;
}

TEST(ChildProcess, RunsProgramsWithTheStreamsAndEnvironmentAskedFor) {
  // Puts the variable into the parent's environment first, since otherwise its absence in the
  // child would prove nothing.
  ASSERT_EQ(::setenv("OSTREL_TEST_REMOVED", "inherited", 1), 0);
  // The form ${NAME-removed} prints "removed" only when the variable is unset, so one left behind
  // with an empty value would be noticed. The script relies on the shell's built-in printf, so it
  // still works with PATH set to /nowhere.
  constexpr const char* kPrintEnvironment =
      "printf '%s|%s|%s' \"$OSTREL_TEST_ADDED\" \"$PATH\" \"${OSTREL_TEST_REMOVED-removed}\"";
  const ChildStream pipe = ChildStream::pipe();
  const ChildStream null = ChildStream::nullDevice();
  // One row is one run. In the null device row, cat meets end of file at once and exits 0, so echo
  // prints "0"; an input left open could keep it waiting.
  const struct Case {
    const char* name;
    const char* script;
    ChildStream input;
    ChildStream output;
    const char* fed;
    ChildExit exit;
    const char* standardOutput;
    const char* standardError;
    // The defaults let rows that leave the environment alone omit the last two fields.
    std::vector<std::string> additions = {};
    std::vector<std::string> removals = {};
  } cases[] = {
      {"an exit code", "exit 3", null, pipe, "", ChildExit::exitedWith(3), "", ""},
      {"death by its own signal", "kill -TERM $$", null, pipe, "", ChildExit::killedBy(SIGTERM), "", ""},
      {"both outputs", "printf out; printf err >&2", null, pipe, "", ChildExit::exitedWith(0), "out", "err"},
      {"piped input", "cat", pipe, pipe, "NEXT\n", ChildExit::exitedWith(0), "NEXT\n", ""},
      {"input from the null device", "cat; echo $?", null, pipe, "", ChildExit::exitedWith(0), "0\n", ""},
      {"output to the null device", "printf hidden; printf shown >&2", null, null, "", ChildExit::exitedWith(0), "",
       "shown"},
      {"environment additions win, removals are left out",
       kPrintEnvironment,
       null,
       pipe,
       "",
       ChildExit::exitedWith(0),
       "added|/nowhere|removed",
       "",
       {"OSTREL_TEST_ADDED=added", "PATH=/nowhere"},
       {"OSTREL_TEST_REMOVED"}},
  };
  for (const Case& c : cases) {
    SpawnOptions options = shell(c.script);
    options.standardInput = c.input;
    options.standardOutput = c.output;
    options.standardError = ChildStream::pipe();
    options.environmentAdditions = c.additions;
    options.environmentRemovals = c.removals;
    Error error;
    const std::optional<ChildResult> result = runChildToEnd(options, c.fed, &error);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << error.debugString();
    EXPECT_EQ(result->exit, c.exit) << c.name << ": " << result->exit.describe();
    // A stream that is not piped leaves its string empty, which is what the row with hidden output
    // expects.
    EXPECT_EQ(result->output.standardOutput, c.standardOutput) << c.name;
    EXPECT_EQ(result->output.standardError, c.standardError) << c.name;
  }
  ::unsetenv("OSTREL_TEST_REMOVED");
}

TEST(ChildProcess, WritesIntoAGivenDescriptor) {
  int ends[2];
  // With O_CLOEXEC neither end survives exec under its own number, so the child can reach the pipe
  // only through its standard output.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  SpawnOptions options = shell("printf given");
  // The number is only lent: writeEnd still owns the descriptor here and closes it below.
  options.standardOutput = ChildStream::descriptor(writeEnd.get());
  Error error;
  const std::optional<ChildResult> result = runChildToEnd(options, {}, &error);
  ASSERT_TRUE(result.has_value()) << error.debugString();
  // The parent's own write end has to go before the read. If the child had written nothing, read
  // would otherwise block for ever instead of returning 0.
  writeEnd.reset();
  // Zeroed so that the five bytes read are followed by a terminator and can be used as a string.
  char buffer[16] = {};
  EXPECT_EQ(::read(readEnd.get(), buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer), "given");
}

TEST(ChildProcess, CommunicatesWithoutWaitingOnAnyOnePipe) {
  // Each moves more than a pipe holds while another pipe is still open: a
  // helper that served one pipe to its end before the others would wait for
  // ever.
  const std::string large(300000, 'x');
  // 300000 bytes is well above the 65536 a Linux pipe holds by default, so a writer is sure to
  // block until the other side reads.
  const struct Case {
    const char* name;
    const char* script;
    // A view is enough because large and the literals outlive the loop.
    std::string_view input;
    std::size_t outputBytes;
    std::size_t errorBytes;
  } cases[] = {
      {"standard error before standard output", "head -c 300000 /dev/zero >&2; printf done", "", 4, 300000},
      {"input echoed while it is written", "cat", large, large.size(), 0},
      {"a child that stops reading early", "head -c 1", large, 1, 0},
  };
  for (const Case& c : cases) {
    SpawnOptions options = shell(c.script);
    options.standardInput = ChildStream::pipe();
    options.standardOutput = ChildStream::pipe();
    options.standardError = ChildStream::pipe();
    Error error;
    // In the last row head takes one byte and leaves, so most of the input can never be delivered.
    // That has to count as a normal end with exit 0, not as a write error.
    const std::optional<ChildResult> result = runChildToEnd(options, c.input, &error);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << error.debugString();
    EXPECT_EQ(result->exit, ChildExit::exitedWith(0)) << c.name << ": " << result->exit.describe();
    EXPECT_EQ(result->output.standardOutput.size(), c.outputBytes) << c.name;
    EXPECT_EQ(result->output.standardError.size(), c.errorBytes) << c.name;
  }

  SpawnOptions notPiped = shell("cat");
  notPiped.standardInput = ChildStream::nullDevice();
  Error error;
  // Input for a child without an input pipe is an error, not silently dropped. Empty input is
  // accepted, as the null device rows of the first test show.
  EXPECT_TRUE(testing::failedWith(runChildToEnd(notPiped, "NEXT\n", &error), error, ChildProcessErrorCode::NotPiped));
}

TEST(ChildProcess, SIGINTThroughThePidfdEndsTheChildEvenWhenTheParentIgnoresIt) {
  testing::SavedSignalDisposition savedInterrupt(SIGINT);
  // An ignored signal stays ignored across fork and exec, so the child would inherit this unless
  // spawn resets it.
  ASSERT_NE(::signal(SIGINT, SIG_IGN), SIG_ERR);
  // exec puts cat in the shell's place, so the signal and the exit status belong to the same
  // process, with no shell in between.
  SpawnOptions options = shell("exec cat");
  options.standardInput = ChildStream::pipe();
  Error error;
  std::optional<ChildProcess> child = ChildProcess::spawn(options, &error);
  ASSERT_TRUE(child.has_value()) << error.debugString();
  // Sent while the input pipe is still open, so cat has no reason to end by itself before the
  // signal arrives.
  ASSERT_TRUE(child->signal(SIGINT, &error)) << error.debugString();
  // Were SIGINT still ignored in the child, it would read end of file now and
  // exit 0 instead.
  child->closeStandardInput();
  const std::optional<ChildExit> exit = child->wait(&error);
  ASSERT_TRUE(exit.has_value()) << error.debugString();
  EXPECT_EQ(*exit, ChildExit::killedBy(SIGINT)) << exit->describe();
  // Follows the shell's convention of 128 plus the signal number: 128 + 2 = 130.
  EXPECT_EQ(exit->status(), 130);
  // The kernel hands out an exit status only once, so the second wait has to answer from a stored
  // value.
  EXPECT_EQ(child->wait(&error), exit);

  // Once reaped, the pidfd reaches nothing, not even a process that now has
  // the same number.
  Error late;
  EXPECT_TRUE(testing::failedWith(child->signal(SIGINT, &late), late, ChildProcessErrorCode::SignalFailed));
  EXPECT_EQ(late.systemErrno, ESRCH);
}

TEST(ChildProcess, TheChildGetsOnlyTheStandardDescriptors) {
  // Descriptors the parent forgot to mark close-on-exec.
  UniqueFd leaked(::open("/dev/null", O_RDONLY));
  int ends[2];
  // Plain pipe, unlike pipe2 with O_CLOEXEC, leaves both ends inheritable, which is the condition
  // under test.
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd leakedRead(ends[0]);
  UniqueFd leakedWrite(ends[1]);
  ASSERT_TRUE(leaked);
  SpawnOptions options = shell("ls /proc/$$/fd");
  options.standardInput = ChildStream::nullDevice();
  options.standardOutput = ChildStream::pipe();
  options.standardError = ChildStream::pipe();
  Error error;
  const std::optional<ChildResult> result = runChildToEnd(options, {}, &error);
  ASSERT_TRUE(result.has_value()) << error.debugString();
  // ls sorts its names and writes one to a line when its output is a pipe, so the text can be
  // compared exactly.
  EXPECT_EQ(result->output.standardOutput, "0\n1\n2\n") << result->output.standardError;
}

// The signals a program may use that the hexadecimal mask of a
// /proc/<pid>/status line holds. The C library reserves two signals below
// SIGRTMIN for itself (no program can handle, block or send them) and leaves
// them ignored in every child it spawns, so they are not listed.
std::vector<int> signalsListed(const std::string& status, std::string_view field) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 can match only at the start of the line, so the field name is not
    // found in the middle of another line.
    if (line.rfind(field, 0) != 0) continue;
    // stoull skips the tab after the colon and stops at the end of the digits.
    const unsigned long long mask = std::stoull(line.substr(field.size()), nullptr, 16);
    std::vector<int> listed;
    // Bit n - 1 stands for signal n. A mask of 0x4002 has bits 1 and 14 set, which gives signals 2
    // and 15.
    for (int signalNumber = 1; signalNumber <= 64; ++signalNumber) {
      // SIGRTMIN is a run-time value of the C library, so the gap above 31 is computed instead of
      // written as fixed numbers.
      const bool usable = signalNumber < 32 || signalNumber >= SIGRTMIN;
      if (usable && (mask >> (signalNumber - 1) & 1) != 0) listed.push_back(signalNumber);
    }
    return listed;
  }
  // No signal has the number -1, so a status text without the field cannot pass for an empty list.
  return {-1};
}

TEST(ChildProcess, TheChildStartsWithDefaultSignalsAndAnEmptyMask) {
  testing::SavedSignalDisposition savedInterrupt(SIGINT);
  testing::SavedSignalDisposition savedHangUp(SIGHUP);
  testing::SavedSignalMask savedMask;
  // Two signals are ignored and two others blocked. Both settings survive exec, so a clean child
  // shows that spawn undid each kind.
  ASSERT_NE(::signal(SIGINT, SIG_IGN), SIG_ERR);
  ASSERT_NE(::signal(SIGHUP, SIG_IGN), SIG_ERR);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);

  SpawnOptions options;
  // cat is run directly because a shell may alter its own signal settings. /proc/self then names
  // the very process that was spawned.
  options.arguments = {"/bin/cat", "/proc/self/status"};
  options.standardOutput = ChildStream::pipe();
  Error error;
  const std::optional<ChildResult> result = runChildToEnd(options, {}, &error);
  ASSERT_TRUE(result.has_value()) << error.debugString();
  EXPECT_EQ(signalsListed(result->output.standardOutput, "SigBlk:"), std::vector<int>{});
  EXPECT_EQ(signalsListed(result->output.standardOutput, "SigIgn:"), std::vector<int>{});
}

TEST(ChildProcess, WritingToAChildThatHasGoneIsAnErrorValueNotSIGPIPE) {
  testing::SavedSignalDisposition savedPipe(SIGPIPE);
  // Under the default disposition a delivered SIGPIPE would end the test program, so reaching the
  // checks below is itself part of the result.
  ASSERT_NE(::signal(SIGPIPE, SIG_DFL), SIG_ERR);
  SpawnOptions options = shell("exit 0");
  options.standardInput = ChildStream::pipe();
  Error error;
  std::optional<ChildProcess> child = ChildProcess::spawn(options, &error);
  ASSERT_TRUE(child.has_value()) << error.debugString();
  // Waiting first makes sure the child's read end is closed. Before that, the few bytes could fit
  // into the pipe and the write would succeed.
  ASSERT_TRUE(child->wait(&error).has_value()) << error.debugString();

  Error writeError;
  EXPECT_TRUE(
      testing::failedWith(child->writeInput("NEXT\n", &writeError), writeError, ChildProcessErrorCode::WriteFailed));
  EXPECT_EQ(writeError.systemErrno, EPIPE);
  sigset_t pending;
  ASSERT_EQ(::sigpending(&pending), 0);
  // A signal held back during the write but left pending would strike later, as soon as it was
  // unblocked, so none may remain.
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(ChildProcess, AProgramThatCannotStartIsAnErrorValue) {
  const struct Case {
    const char* name;
    std::vector<std::string> arguments;
    ChildProcessErrorCode code;
    // 0 where the request is refused before any system call has failed.
    int systemErrno;
  } cases[] = {
      {"missing program", {"/nonexistent/ostrel-program"}, ChildProcessErrorCode::SpawnFailed, ENOENT},
      {"a folder", {"/"}, ChildProcessErrorCode::SpawnFailed, EACCES},
      {"no program", {}, ChildProcessErrorCode::NoProgram, 0},
  };
  for (const Case& c : cases) {
    SpawnOptions options;
    options.arguments = c.arguments;
    Error error;
    // A failed exec has to come back through spawn itself. The caller gets no child value, not a
    // child that starts and then exits with an error.
    EXPECT_TRUE(testing::failedWith(ChildProcess::spawn(options, &error), error, c.code)) << c.name;
    EXPECT_EQ(error.systemErrno, c.systemErrno) << c.name;
  }
}

TEST(ChildProcess, AChildNeverWaitedForIsKilledAndReapedWithItsValue) {
  SpawnOptions options = shell("exec cat");
  options.standardInput = ChildStream::pipe();
  Error error;
  // Declared outside the block so that it outlives the child value and can still be asked about
  // the process afterwards.
  UniqueFd watch;
  {
    std::optional<ChildProcess> child = ChildProcess::spawn(options, &error);
    ASSERT_TRUE(child.has_value()) << error.debugString();
    // A duplicate is needed because the child's own pidfd goes away with its value; both refer to
    // the same process.
    watch = UniqueFd(::fcntl(child->pidfd(), F_DUPFD_CLOEXEC, 0));
    ASSERT_TRUE(watch);
  }
  pollfd exited = {watch.get(), POLLIN, 0};
  // A pidfd becomes readable when its process ends. The timeout of 0 allows no waiting, so the
  // child must already be dead when the block is left.
  EXPECT_EQ(::poll(&exited, 1, 0), 1);
  // Already reaped: no zombie is left to collect.
  siginfo_t info{};
  // With WNOHANG a child that was still running would give 0, and an unreaped one would be
  // collected here. Only a child already reaped gives -1 with ECHILD.
  EXPECT_EQ(::waitid(P_PIDFD, static_cast<id_t>(watch.get()), &info, WEXITED | WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace ostrel::platform
