// ostrel-fake-receiver: the scripted stand-in for ostrelctl described in
// fake_receiver_script.h.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/small_file.h"
#include "common/unique_fd.h"
#include "tests/studio/support/fake_receiver_script.h"

namespace {

using ostrel::Json;
using namespace ostrel::studio::testing;

// Tells a script that could not be loaded apart from a script whose expectations were not met.
constexpr int kScriptFailureStatus = 66;
constexpr std::size_t kScriptByteLimit = 1 << 20;

// Set by the signal handler and never cleared, so an interrupt that comes between two steps is
// still seen by the next check.
std::atomic<bool> interrupted{false};

void recordInterrupt(int) { interrupted.store(true); }

// Without SA_RESTART, so that a blocking read returns when SIGINT comes.
void installInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = recordInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

// A write that returns an error is ignored and the script carries on with its next step.
void writeAll(int fd, const std::string& text) {
  ostrel::Error ignored;
  static_cast<void>(ostrel::writeFully(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), &ignored));
}

// _Exit skips exit handlers and static destructors. No output is lost, because writeAll goes
// straight to the descriptor without buffering.
[[noreturn]] void finish(int status, const std::string& message = {}) {
  if (!message.empty()) writeAll(STDERR_FILENO, "fake receiver: " + message + "\n");
  std::_Exit(status);
}

std::string text(const Json& step, const char* key) { return step.at(key).get<std::string>(); }

// Asks for no more than the missing bytes, so later input stays unread for the next step: 100
// expected bytes are requested as 64 and then 36. End of input or an interrupt gives false, and a
// mismatch shows once the full length has arrived.
bool readExactly(const std::string& expected) {
  std::string received;
  while (received.size() < expected.size()) {
    char buffer[64];
    const std::size_t wanted = std::min(sizeof buffer, expected.size() - received.size());
    const ssize_t got = ::read(STDIN_FILENO, buffer, wanted);
    if (got < 0 && errno == EINTR && !interrupted.load()) continue;
    if (got <= 0) return false;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  return received == expected;
}

// chunkBytes sets the size of the separate writes: a 10-byte file in chunks of 4 goes out as 4, 4
// and 2. Zero is raised to 1, since a read of zero bytes would look like the end of the file.
void copyToStandardError(const std::string& path, std::size_t chunkBytes) {
  ostrel::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) finish(kFakeReceiverFileFailureStatus, "cannot open " + path);
  std::vector<char> chunk(std::max<std::size_t>(chunkBytes, 1));
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    writeAll(STDERR_FILENO, std::string(chunk.data(), static_cast<std::size_t>(got)));
  }
}

// SIGINT is blocked while the flag is checked, and sigsuspend unblocks it and sleeps in one atomic
// step. Otherwise a signal landing between check and sleep would go unnoticed and the wait could
// last forever. Returns at once if the interrupt has already come.
void waitForInterrupt() {
  sigset_t withoutInterrupt;
  sigset_t previous;
  sigemptyset(&withoutInterrupt);
  sigaddset(&withoutInterrupt, SIGINT);
  ::sigprocmask(SIG_BLOCK, &withoutInterrupt, &previous);
  while (!interrupted.load()) {
    sigset_t waiting = previous;
    sigdelset(&waiting, SIGINT);
    ::sigsuspend(&waiting);
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Leaves out the descriptor opendir itself uses. If the listing cannot be opened, the -1 makes the
// result non-empty, so the step fails instead of passing unchecked.
std::vector<int> extraDescriptors() {
  std::vector<int> extra;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return {-1};
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int fd = std::stoi(name);
    if (fd > STDERR_FILENO && fd != own) extra.push_back(fd);
  }
  ::closedir(folder);
  return extra;
}

// Runs `steps`; false when an interrupt stopped them.
bool run(const Json& steps, bool stopOnInterrupt) {
  for (const Json& step : steps) {
    // A waitForInterrupt step in the main list therefore ends that list: the steps after it are
    // skipped and the interrupt steps take over.
    if (stopOnInterrupt && interrupted.load()) return false;
    if (step.contains("stderr")) {
      writeAll(STDERR_FILENO, text(step, "stderr"));
    } else if (step.contains("stderrFile")) {
      copyToStandardError(text(step, "stderrFile"), step.at("chunkBytes").get<std::size_t>());
    } else if (step.contains("stdout")) {
      writeAll(STDOUT_FILENO, text(step, "stdout"));
    } else if (step.contains("file")) {
      // O_EXCL makes an existing file, or a symbolic link at that path, a failure, so a step never
      // overwrites anything.
      ostrel::UniqueFd file(
          ::open(text(step, "file").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!file) finish(kFakeReceiverFileFailureStatus, "cannot create " + text(step, "file"));
      writeAll(file.get(), text(step, "contents"));
    } else if (step.contains("expectInput")) {
      if (!readExactly(text(step, "expectInput"))) {
        // An interrupted read also makes readExactly return false; this check keeps it from being
        // reported as unexpected input.
        if (stopOnInterrupt && interrupted.load()) return false;
        finish(kFakeReceiverUnexpectedInputStatus, "unexpected input");
      }
    } else if (step.contains("closeInput")) {
      ::close(STDIN_FILENO);
    } else if (step.contains("waitForInterrupt")) {
      waitForInterrupt();
    } else if (step.contains("onlyStandardDescriptors")) {
      const std::vector<int> extra = extraDescriptors();
      if (!extra.empty()) {
        std::string list;
        for (const int fd : extra) list += " " + std::to_string(fd);
        finish(kFakeReceiverExtraDescriptorStatus, "descriptors beyond the standard streams:" + list);
      }
    }
  }
  // Catches an interrupt that arrived during the last step, when no further loop check would see
  // it.
  return !(stopOnInterrupt && interrupted.load());
}

// Restoring the default action lets the parent see a real death by signal, which matters for
// SIGINT because a handler is installed. If the signal does not end the process, it exits with
// exitStatus, or 0 when none is given.
[[noreturn]] void end(const Json& ending) {
  if (ending.contains("exitSignal")) {
    const int signalNumber = ending.at("exitSignal").get<int>();
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
  }
  finish(ending.value("exitStatus", 0));
}

}  // namespace

int main(int argc, char** argv) {
  // Installed before the script is loaded, so an early SIGINT is recorded and not fatal.
  installInterruptHandler();
  std::error_code failed;
  // The script is found beside the running executable whatever argv[0] or the working directory
  // says, so a copy of the program in another folder plays the script lying there.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
  const auto bytes =
      ostrel::readSmallRegularFile(self.string() + std::string(kFakeReceiverScriptSuffix), kScriptByteLimit);
  if (failed || !bytes) finish(kScriptFailureStatus, "no script beside " + self.string());
  const std::string scriptText(bytes->begin(), bytes->end());
  const std::optional<Json> script =
      ostrel::parseStrictJSON(scriptText, ostrel::JSONReadLimits{kScriptByteLimit}, nullptr);
  if (!script) finish(kScriptFailureStatus, "the script is not JSON");

  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // Compares the full list in order, without the program name; a missing, extra or reordered
  // argument is a mismatch.
  if (arguments != script->at("arguments").get<std::vector<std::string>>()) {
    finish(kFakeReceiverUnexpectedArgumentsStatus, "unexpected arguments: " + Json(arguments).dump());
  }
  if (run(script->at("steps"), true)) end(*script);
  // A script without an interrupt section ends on SIGINT with the default status and no further
  // steps.
  const Json interrupt =
      script->value("interrupt", Json{{"steps", Json::array()}, {"exitStatus", kFakeReceiverDefaultInterruptStatus}});
  // The flag is still set here, so stopping on it would skip these steps; they run to their end.
  run(interrupt.at("steps"), false);
  end(interrupt);
}
