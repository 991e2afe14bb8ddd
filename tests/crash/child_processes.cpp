#include "tests/crash/child_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "common/small_file.h"
#include "platform/simulator/message_channel.h"
#include "platform/simulator/socket_protocol.h"

extern char** environ;

namespace ostrel::crash {
namespace {

std::string variableName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& given) {
  std::vector<std::string> variables = given;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    bool overridden = false;
    for (const std::string& item : given) overridden = overridden || variableName(item) == variableName(variable);
    if (!overridden) variables.push_back(variable);
  }
  return variables;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// The pidfd calls through syscall(2): the C library's declarations of them
// lack C linkage in this toolchain's headers.
int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int sendSignalThroughPidfd(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

int waitForPid(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The parent pid field of /proc/<pid>/stat (after the parenthesised name).
std::optional<pid_t> parentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return parent;
}

}  // namespace

SimulatorDaemon::SimulatorDaemon(const std::filesystem::path& program, const std::filesystem::path& folder,
                                 const std::filesystem::path& scenario)
    : folder_(folder) {
  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) return;
  UniqueFd readEnd(errorPipe[0]);
  UniqueFd writeEnd(errorPipe[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
  // The daemon ends on its own should the test die before it is stopped.
  std::vector<std::string> arguments = {program.string(), "--dir",        folder.string(), "--scenario",
                                        scenario.string(), "--exit-after", "300"};
  std::vector<char*> argv = pointers(arguments);
  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    return;
  }
  writeEnd.reset();
  // The daemon announces itself on standard error once its socket listens.
  std::string line;
  char c = 0;
  while (::read(readEnd.get(), &c, 1) == 1) {
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    if (line.find("serving") != std::string::npos) {
      ready_ = true;
      break;
    }
    line.clear();
  }
  errors_ = std::move(readEnd);  // kept open: the daemon never writes into a closed pipe
}

SimulatorDaemon::~SimulatorDaemon() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  waitForPid(pid_);
}

bool SimulatorDaemon::send(const Json& command, Error* error) {
  UniqueFd folder = sim::openPrivateSimulatorFolder(folder_, error);
  UniqueFd socket = folder ? sim::connectSimulatorSocket(folder.get(), error) : UniqueFd();
  if (!socket) return false;
  sim::MessageChannel channel(std::move(socket));
  const Json hello = {{"op", "hello"}, {"protocol", sim::kSimulatorProtocolVersion}, {"session", "crash-test"}};
  if (!channel.send(hello, error) || !channel.receive(error)) return false;
  if (!channel.send(Json{{"op", "script"}, {"command", command}}, error)) return false;
  const std::optional<Json> answer = channel.receive(error);
  if (!answer) return false;
  if (!jsonBoolEquals(*answer, "ok", true)) return fail(error, "crash-test", 1, answer->dump());
  return true;
}

ReceiverProcess::ReceiverProcess(const std::filesystem::path& studio, const std::filesystem::path& receiver,
                                 const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  UniqueFd inRead(in[0]);
  in_ = UniqueFd(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  out_ = UniqueFd(out[0]);
  UniqueFd outWrite(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return;
  err_ = UniqueFd(err[0]);
  UniqueFd errWrite(err[1]);

  std::vector<std::string> argumentTexts = {studio.string(), receiver.string()};
  argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> variables = mergedEnvironment(environment);
  std::vector<char*> argv = pointers(argumentTexts);
  std::vector<char*> envp = pointers(variables);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
  const int spawned = ::posix_spawn(&parent_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) parent_ = -1;
}

ReceiverProcess::~ReceiverProcess() {
  if (parent_ <= 0 || status_) return;
  // A test that stopped early: no receiver outlives it.
  if (receiverPidfd_ || attachToReceiver()) killReceiver();
  wait();
}

bool ReceiverProcess::writeInput(std::string_view text) {
  if (!in_) return false;
  return writeFully(in_.get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) == 0;
}

bool ReceiverProcess::attachToReceiver() {
  if (receiverPidfd_) return true;
  if (parent_ <= 0 || status_) return false;
  const std::string children = "/proc/" + std::to_string(parent_) + "/task/" + std::to_string(parent_) + "/children";
  std::ifstream list(children);
  pid_t child = 0;
  if (!(list >> child) || child <= 0) return false;
  UniqueFd pidfd(openPidfd(child));
  // The pid is proved to be the stand-in's child only after the pidfd holds it.
  if (!pidfd || parentOf(child) != parent_) return false;
  receiverPidfd_ = std::move(pidfd);
  return true;
}

bool ReceiverProcess::killReceiver() {
  if (!receiverPidfd_) return false;
  if (sendSignalThroughPidfd(receiverPidfd_.get(), SIGKILL) != 0 && errno != ESRCH) return false;
  // The pidfd turns readable once the receiver has exited (its descriptors,
  // and with them its lock, closed).
  pollfd gone = {receiverPidfd_.get(), POLLIN, 0};
  while (::poll(&gone, 1, -1) < 0 && errno == EINTR) {
  }
  return true;
}

int ReceiverProcess::wait() {
  if (status_) return *status_;
  if (parent_ <= 0) return -1;
  in_.reset();
  status_ = waitForPid(parent_);
  return *status_;
}

}  // namespace ostrel::crash
