// OstrelStudio (development launcher): plays the studio's part for the
// receiver until the real studio exists. It lives in a development-only
// folder beside a copy of ostrelctl (the receiver accepts only an
// `OstrelStudio` beside it as its parent), and for one session folder:
//   1. runs `ostrelctl identity --private-log <session>/identity.json`;
//   2. runs a continuous `ostrelctl capture <session>/capture ...` with a pipe
//      as its standard input, passes its progress lines through, and writes
//      "NEXT\n" once per `cycle_waiting` (for a first cycle that starts with
//      the sensor in the dock, only once `sensor_undocked` followed, because
//      the receiver refuses an earlier acknowledgement);
//   3. exits with the capture's status.
// With --receiver it runs one other receiver command the way the studio does
// (link initialization, the docked download) and exits with its status.
// usage: OstrelStudio --session <new-folder>
//        OstrelStudio --receiver <ostrelctl arguments...>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/small_file.h"
#include "common/unique_fd.h"

extern char** environ;

namespace {

constexpr int kUsageStatus = 64;
constexpr int kFailureStatus = 1;
constexpr std::string_view kProgressMarker = "OSTREL_EVENT ";
constexpr std::string_view kAcknowledgement = "NEXT\n";

std::filesystem::path receiverBeside() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return self.parent_path() / "ostrelctl";
}

int exitStatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return kFailureStatus;
}

// Spawns `arguments` with the given descriptors as standard input and
// standard error (-1: inherited); the child's pid or -1.
pid_t spawn(const std::vector<std::string>& arguments, int standardInput, int standardError) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (standardInput >= 0) posix_spawn_file_actions_adddup2(&actions, standardInput, STDIN_FILENO);
  if (standardError >= 0) posix_spawn_file_actions_adddup2(&actions, standardError, STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int result = posix_spawn(&pid, arguments[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    std::fprintf(stderr, "OstrelStudio: unable to start %s: %s\n", arguments[0].c_str(), std::strerror(result));
    return -1;
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kFailureStatus;
  }
  return exitStatusOf(status);
}

// The record of a progress line, or nullopt for any other line.
std::optional<ostrel::Json> progressRecord(std::string_view line) {
  if (line.rfind(kProgressMarker, 0) != 0) return std::nullopt;
  ostrel::Error error;
  return ostrel::parseStrictJSON(line.substr(kProgressMarker.size()), ostrel::JSONReadLimits{}, &error);
}

// When the controller owes the receiver its "NEXT\n".
class AcknowledgementRule {
 public:
  // True when the acknowledgement is due after this record.
  bool observe(const ostrel::Json& record) {
    const ostrel::Json* event = ostrel::jsonMember(record, "event");
    if (event == nullptr || !event->is_string()) return false;
    if (*event == "cycle_waiting") {
      waiting_ = true;
      firstCycle_ = ostrel::jsonUnsigned(ostrel::jsonMember(record, "captureIndex"), 1024).value_or(0) == 1;
      undocked_ = false;
    } else if (*event == "sensor_undocked") {
      undocked_ = true;
    } else if (*event == "sensor_docked") {
      undocked_ = false;
    }
    if (!waiting_) return false;
    // A first cycle that began undocked announces sensor_undocked right
    // after cycle_waiting, so both orders end here.
    if (firstCycle_ && !undocked_) return false;
    waiting_ = false;
    return true;
  }

 private:
  bool waiting_ = false;
  bool firstCycle_ = false;
  bool undocked_ = false;
};

int runIdentity(const std::filesystem::path& receiver, const std::filesystem::path& identityLog) {
  const pid_t pid = spawn({receiver.string(), "identity", "--private-log", identityLog.string()}, -1, -1);
  return pid < 0 ? kFailureStatus : waitFor(pid);
}

int runContinuousCapture(const std::filesystem::path& receiver, const std::filesystem::path& session,
                         const std::filesystem::path& identityLog) {
  int control[2];
  int progress[2];
  if (::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(progress, O_CLOEXEC) != 0) {
    std::perror("OstrelStudio: pipe2");
    return kFailureStatus;
  }
  ostrel::UniqueFd controlRead(control[0]), controlWrite(control[1]);
  ostrel::UniqueFd progressRead(progress[0]), progressWrite(progress[1]);
  const pid_t pid = spawn({receiver.string(), "capture", (session / "capture").string(), "--identity-log",
                           identityLog.string(), "--wait", "--progress-json", "--continuous"},
                          controlRead.get(), progressWrite.get());
  controlRead = ostrel::UniqueFd();
  progressWrite = ostrel::UniqueFd();
  if (pid < 0) return kFailureStatus;

  AcknowledgementRule rule;
  std::string pending;
  char chunk[4096];
  while (true) {
    const ssize_t count = ::read(progressRead.get(), chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(count));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      std::fprintf(stderr, "%s\n", line.c_str());
      const std::optional<ostrel::Json> record = progressRecord(line);
      if (record && rule.observe(*record) && controlWrite) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(kAcknowledgement.data());
        if (ostrel::writeFully(controlWrite.get(), bytes, kAcknowledgement.size()) != 0) {
          std::fputs("OstrelStudio: the receiver's controller pipe closed.\n", stderr);
          controlWrite = ostrel::UniqueFd();
        }
      }
    }
  }
  controlWrite = ostrel::UniqueFd();
  return waitFor(pid);
}

int runReceiverCommand(const std::filesystem::path& receiver, int argc, char** argv) {
  std::vector<std::string> arguments{receiver.string()};
  arguments.insert(arguments.end(), argv, argv + argc);
  const pid_t pid = spawn(arguments, -1, -1);
  return pid < 0 ? kFailureStatus : waitFor(pid);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc >= 3 && std::string_view(argv[1]) == "--receiver") {
    return runReceiverCommand(receiverBeside(), argc - 2, argv + 2);
  }
  if (argc != 3 || std::string_view(argv[1]) != "--session") {
    std::fputs("usage: OstrelStudio --session <new-folder>\n       OstrelStudio --receiver <ostrelctl arguments...>\n",
               stderr);
    return kUsageStatus;
  }
  const std::filesystem::path session = std::filesystem::absolute(argv[2]);
  if (::mkdir(session.c_str(), 0700) != 0) {
    std::fprintf(stderr, "OstrelStudio: unable to create the session folder %s: %s\n", session.c_str(),
                 std::strerror(errno));
    return kFailureStatus;
  }
  const std::filesystem::path receiver = receiverBeside();
  const std::filesystem::path identityLog = session / "identity.json";
  if (const int status = runIdentity(receiver, identityLog); status != 0) {
    std::fprintf(stderr, "OstrelStudio: ostrelctl identity ended with status %d\n", status);
    return status;
  }
  const int status = runContinuousCapture(receiver, session, identityLog);
  std::printf("%s\n", session.c_str());
  return status;
}
