#include "tests/crash/child_processes.h"

#include <poll.h>
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/error.h"
#include "platform/process/pidfd.h"

namespace ostrel::crash {
namespace {

// The parent pid field of /proc/<pid>/stat (after the parenthesised name).
std::optional<pid_t> parentOf(pid_t pid) {
  // If the process has gone, the text is empty and the search below returns nullopt.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name may itself contain parentheses, so the last one ends it: `12 (a) b) S 7` gives state
  // S and parent 7.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return parent;
}

}  // namespace

ReceiverProcess::ReceiverProcess(const std::filesystem::path& studio, const std::filesystem::path& receiver,
                                 const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment) {
  platform::SpawnOptions options;
  options.arguments = {studio.string(), receiver.string()};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.standardInput = platform::ChildStream::pipe();
  options.standardOutput = platform::ChildStream::pipe();
  options.standardError = platform::ChildStream::pipe();
  options.environmentAdditions = environment;
  parent_ = platform::ChildProcess::spawn(options, nullptr);
  // After a failed spawn parent_ stays empty, which started() reports and the other methods check.
  if (!parent_) return;
  output_ = parent_->takeStandardOutput();
  errors_ = parent_->takeStandardError();
}

ReceiverProcess::~ReceiverProcess() {
  if (!parent_ || status_) return;
  // A test that stopped early: no receiver outlives it.
  if (receiverPidfd_ || attachToReceiver()) static_cast<void>(killReceiver());
  wait();
}

bool ReceiverProcess::writeInput(std::string_view text) { return parent_ && parent_->writeInput(text, nullptr); }

bool ReceiverProcess::attachToReceiver() {
  if (receiverPidfd_) return true;
  if (!parent_ || status_) return false;
  const pid_t parent = parent_->pid();
  const std::string children = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
  std::ifstream list(children);
  pid_t child = 0;
  if (!(list >> child) || child <= 0) return false;
  UniqueFd pidfd = platform::openPidfd(child, nullptr);
  // The pid is proved to be the stand-in's child only after the pidfd holds it.
  if (!pidfd || parentOf(child) != parent) return false;
  receiverPidfd_ = std::move(pidfd);
  return true;
}

bool ReceiverProcess::killReceiver() {
  if (!receiverPidfd_) return false;
  Error error;
  // ESRCH means the receiver had already ended, which serves the caller just as well.
  if (!platform::sendSignalThroughPidfd(receiverPidfd_.get(), SIGKILL, &error) && error.systemErrno != ESRCH) {
    return false;
  }
  // The pidfd turns readable once the receiver has exited (its descriptors,
  // and with them its lock, closed).
  pollfd gone = {receiverPidfd_.get(), POLLIN, 0};
  // No time limit applies; a wait interrupted by a signal is simply begun again.
  while (::poll(&gone, 1, -1) < 0 && errno == EINTR) {
  }
  return true;
}

int ReceiverProcess::wait() {
  // The stored status, -1 included, answers later calls without waiting for the parent again.
  if (status_) return *status_;
  if (!parent_) return -1;
  // Closed before waiting, so that a child reading its input up to the end is not left waiting for
  // more.
  parent_->closeStandardInput();
  const std::optional<platform::ChildExit> exit = parent_->wait(nullptr);
  status_ = exit ? exit->status() : -1;
  return *status_;
}

}  // namespace ostrel::crash
