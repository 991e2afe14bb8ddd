/*
 * Starts a child with posix_spawn, exchanges bytes with it over pipes and collects its exit. spawn
 * prepares the descriptors for the three standard streams, records what the child does with them,
 * and after the start keeps only the parent's pipe ends and a pidfd. A held pidfd with no stored
 * exit means a child still to be reaped; destruction and move assignment rely on that to decide
 * whether to kill. Output has to be drained before waiting, as runChildToEnd does, or a child
 * blocked on a full pipe would never end.
 */
#include "platform/process/child_process.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/process/pidfd.h"
#include "platform/process/pipe_write.h"

extern char** environ;

namespace ostrel::platform {
namespace {

constexpr int kStandardStreamCount = 3;
constexpr int kFirstInheritedDescriptorToClose = kStandardStreamCount;
constexpr std::size_t kReadChunkBytes = 65536;

// Returns false so that bool functions can return it directly; functions returning an optional
// call it and then return nullopt themselves.
bool failProcess(Error* error, ChildProcessErrorCode code, std::string message, int systemErrno = 0) {
  return fail(error, code, std::move(message), systemErrno);
}

// The file actions and attributes of one spawn, destroyed with it.
class SpawnFileActions {
 public:
  SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  // Not copyable, because a second owner would destroy the same underlying object twice.
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Moves a descriptor above the standard streams, so that the file actions'
// dup2 onto 0, 1 and 2 can never overwrite a source that is still needed.
bool aboveStandardStreams(UniqueFd* fd, Error* error) {
  // A new descriptor lands below 3 only when this process has a standard stream closed. If 0 is
  // free, for example, a pipe end may become 0 and has to move to 3 or higher.
  if (fd->get() >= kStandardStreamCount) return true;
  UniqueFd moved(::fcntl(fd->get(), F_DUPFD_CLOEXEC, kStandardStreamCount));
  if (!moved) return failProcess(error, ChildProcessErrorCode::StreamSetup, "Unable to prepare a stream.", errno);
  *fd = std::move(moved);
  return true;
}

// One standard stream: the descriptor the child gets (when any) and the
// parent's end of a pipe (when one was asked for).
struct PreparedStream {
  // Closed in the parent when spawn returns. If the parent kept the write end of an output pipe,
  // reading that pipe would never reach end of file.
  UniqueFd childSide;
  UniqueFd parentEnd;
};

bool prepareStream(const ChildStream& stream, int target, PreparedStream* prepared, Error* error) {
  switch (stream.kind()) {
    // Neither kind needs a descriptor here: an inherited stream stays as it is, and the null
    // device is opened in the child.
    case ChildStream::Kind::Inherit:
    case ChildStream::Kind::NullDevice:
      return true;
    case ChildStream::Kind::Pipe: {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) {
        return failProcess(error, ChildProcessErrorCode::StreamSetup, "Unable to create a pipe.", errno);
      }
      UniqueFd readEnd(ends[0]);
      UniqueFd writeEnd(ends[1]);
      // The child reads only from standard input. For target 1 it therefore gets ends[1], the
      // write end, and the parent keeps ends[0].
      const bool childReads = target == STDIN_FILENO;
      prepared->childSide = std::move(childReads ? readEnd : writeEnd);
      prepared->parentEnd = std::move(childReads ? writeEnd : readEnd);
      return aboveStandardStreams(&prepared->childSide, error);
    }
    case ChildStream::Kind::Descriptor: {
      // Works on a duplicate, so the caller's descriptor stays open and remains the caller's. The
      // duplicate is already 3 or higher and needs no further move.
      prepared->childSide = UniqueFd(::fcntl(stream.fd(), F_DUPFD_CLOEXEC, kStandardStreamCount));
      if (!prepared->childSide) {
        return failProcess(error, ChildProcessErrorCode::StreamSetup, "Unable to use the given descriptor.", errno);
      }
      return true;
    }
  }
  return failProcess(error, ChildProcessErrorCode::StreamSetup, "Unknown stream kind.");
}

// These calls return the error number instead of setting errno, so result is what gets reported.
// An inherited stream matches neither branch and adds no action.
bool addStreamAction(SpawnFileActions& actions, const ChildStream& stream, int target, const PreparedStream& prepared,
                     Error* error) {
  int result = 0;
  if (stream.kind() == ChildStream::Kind::NullDevice) {
    result = posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null",
                                              target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  } else if (prepared.childSide) {
    result = posix_spawn_file_actions_adddup2(actions.get(), prepared.childSide.get(), target);
  }
  if (result != 0) return failProcess(error, ChildProcessErrorCode::StreamSetup, "Unable to prepare a stream.", result);
  return true;
}

// "PATH=/bin" gives "PATH"; an entry without '=' counts as a name in full.
std::string variableName(std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); }

// An addition replaces an inherited variable of the same name, and wins over a removal of that
// name. With A=1, B=2, C=3 inherited, B removed and A=9 added, the child gets C=3 and A=9.
std::vector<std::string> childEnvironment(const SpawnOptions& options) {
  std::vector<std::string> leftOut = options.environmentRemovals;
  for (const std::string& addition : options.environmentAdditions) leftOut.push_back(variableName(addition));
  std::vector<std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string name = variableName(*entry);
    bool kept = true;
    for (const std::string& omitted : leftOut) kept = kept && omitted != name;
    if (kept) variables.emplace_back(*entry);
  }
  variables.insert(variables.end(), options.environmentAdditions.begin(), options.environmentAdditions.end());
  return variables;
}

// The pointers refer into texts, which must stay alive and unchanged until the spawn call has
// returned. The closing null marks the end of the array.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Every signal at its default disposition and none blocked in the child.
bool resetSignalsInChild(SpawnAttributes& attributes, Error* error) {
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  int result = posix_spawnattr_setsigdefault(attributes.get(), &all);
  if (result == 0) result = posix_spawnattr_setsigmask(attributes.get(), &none);
  if (result == 0) {
    // Without these flags posix_spawn ignores both signal sets.
    result = posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  if (result != 0) return failProcess(error, ChildProcessErrorCode::SpawnFailed, "Unable to prepare signals.", result);
  return true;
}

}  // namespace

std::optional<ChildProcess> ChildProcess::spawn(const SpawnOptions& options, Error* error) {
  // The first argument serves both as the program's path and as its argv[0], so it may not be
  // empty.
  if (options.arguments.empty() || options.arguments.front().empty()) {
    failProcess(error, ChildProcessErrorCode::NoProgram, "No program was given to start.");
    return std::nullopt;
  }
  const std::array<const ChildStream*, kStandardStreamCount> streams = {&options.standardInput, &options.standardOutput,
                                                                        &options.standardError};
  std::array<PreparedStream, kStandardStreamCount> prepared;
  SpawnFileActions actions;
  // No process exists until posix_spawn, so a failure before it needs only the destructors to
  // close what was opened.
  for (int target = 0; target < kStandardStreamCount; ++target) {
    if (!prepareStream(*streams[target], target, &prepared[target], error)) return std::nullopt;
  }
  for (int target = 0; target < kStandardStreamCount; ++target) {
    if (!addStreamAction(actions, *streams[target], target, prepared[target], error)) return std::nullopt;
  }
  // Must be the last action, since they run in the order added: closing from 3 upwards any earlier
  // would close the sources the dup2 actions still need.
  if (const int result = posix_spawn_file_actions_addclosefrom_np(actions.get(), kFirstInheritedDescriptorToClose);
      result != 0) {
    failProcess(error, ChildProcessErrorCode::StreamSetup, "Unable to limit the child's descriptors.", result);
    return std::nullopt;
  }
  SpawnAttributes attributes;
  if (!resetSignalsInChild(attributes, error)) return std::nullopt;

  // Copied because argv needs writable strings while options is const.
  std::vector<std::string> arguments = options.arguments;
  std::vector<std::string> variables = childEnvironment(options);
  std::vector<char*> argv = pointersTo(arguments);
  std::vector<char*> envp = pointersTo(variables);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so the program must be given as a path. The error comes back
  // as the result, not in errno.
  const int spawned = ::posix_spawn(&pid, argv[0], actions.get(), attributes.get(), argv.data(), envp.data());
  if (spawned != 0) {
    failProcess(error, ChildProcessErrorCode::SpawnFailed, "Unable to start " + options.arguments.front() + ".",
                spawned);
    return std::nullopt;
  }

  ChildProcess child;
  child.pid_ = pid;
  // The child is ours and not yet reaped, so its pid cannot have been reused.
  Error pidfdError;
  child.pidfd_ = openPidfd(pid, &pidfdError);
  if (!child.pidfd_) {
    ::kill(pid, SIGKILL);
    // Reaps the killed child so that no zombie stays; a wait interrupted by a signal is repeated.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    child.pid_ = -1;
    failProcess(error, ChildProcessErrorCode::PidfdFailed, "Unable to hold the started child.", pidfdError.systemErrno);
    return std::nullopt;
  }
  // A stream that was not piped has an empty parent end, so its member stays empty too.
  child.input_ = std::move(prepared[STDIN_FILENO].parentEnd);
  child.output_ = std::move(prepared[STDOUT_FILENO].parentEnd);
  child.errors_ = std::move(prepared[STDERR_FILENO].parentEnd);
  return child;
}

// The source is left with no pidfd and no exit, so its destructor neither signals nor waits. A
// moved-from optional would still hold a value, hence the exchange.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      errors_(std::move(other.errors_)),
      exit_(std::exchange(other.exit_, std::nullopt)) {}

// The child held so far is killed and reaped first, because overwriting its pidfd would leave it
// running with nobody to reap it. The self-assignment test keeps an object from killing its own
// child.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    killAndReap();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
    errors_ = std::move(other.errors_);
    exit_ = std::exchange(other.exit_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { killAndReap(); }

// With an exit stored the child is already reaped and gets no signal. Otherwise the wait needs the
// pidfd, so that is released only afterwards. This blocks until the killed child has ended.
void ChildProcess::killAndReap() {
  input_.reset();
  output_.reset();
  errors_.reset();
  if (pidfd_ && !exit_) {
    // Ignored: the child may have exited already, which the wait then reaps.
    static_cast<void>(sendSignalThroughPidfd(pidfd_.get(), SIGKILL, nullptr));
    static_cast<void>(wait(nullptr));
  }
  pidfd_.reset();
  pid_ = -1;
}

bool ChildProcess::writeInput(std::string_view bytes, Error* error) {
  if (!input_) {
    return failProcess(error, ChildProcessErrorCode::NotPiped, "The child's standard input is not a pipe held here.");
  }
  // The write error is kept apart so that callers see this class's own code and message, with only
  // the errno carried over.
  Error writeError;
  if (!writeToPipe(input_.get(), bytes, &writeError)) {
    return failProcess(error, ChildProcessErrorCode::WriteFailed, "Unable to write to the child's standard input.",
                       writeError.systemErrno);
  }
  return true;
}

// Ends when all three pipe ends are closed, not when the child exits, so wait() is still needed
// afterwards. On failure the output read so far is dropped and the child stays held.
std::optional<ChildOutput> ChildProcess::communicate(std::string_view input, Error* error) {
  if (!input.empty() && !input_) {
    failProcess(error, ChildProcessErrorCode::NotPiped, "The child's standard input is not a pipe held here.");
    return std::nullopt;
  }
  // With nothing to send, the child gets end of file at once. From here on input_ is open only
  // while bytes remain.
  if (input.empty()) input_.reset();
  ChildOutput output;
  std::array<UniqueFd*, 2> ends = {&output_, &errors_};
  std::array<std::string*, 2> sinks = {&output.standardOutput, &output.standardError};
  std::vector<char> chunk(kReadChunkBytes);
  while (output_ || errors_ || input_) {
    // poll skips negative descriptors and reports no events for them, so closed streams can keep
    // their places and the indices stay fixed.
    std::array<pollfd, 3> watched = {pollfd{output_.get(), POLLIN, 0}, pollfd{errors_.get(), POLLIN, 0},
                                     pollfd{input_.get(), POLLOUT, 0}};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      failProcess(error, ChildProcessErrorCode::ReadFailed, "Unable to wait for the child's output.", errno);
      return std::nullopt;
    }
    // Tests for any event, because a reader that has gone may show up as an error instead of as
    // writable; the write then reports EPIPE.
    if (input_ && watched[2].revents != 0) {
      // A pipe that polls writable has room for PIPE_BUF bytes, so a write of
      // that much cannot block.
      const std::string_view piece = input.substr(0, PIPE_BUF);
      // With a PIPE_BUF of 4096, an input of 10000 bytes goes out as 4096, 4096 and 1808, and the
      // pipe is closed after the third piece.
      Error writeError;
      if (writeToPipe(input_.get(), piece, &writeError)) {
        input.remove_prefix(piece.size());
      } else if (writeError.systemErrno == EPIPE) {
        input = {};  // the child stopped reading
      } else {
        failProcess(error, ChildProcessErrorCode::WriteFailed, "Unable to write to the child's standard input.",
                    writeError.systemErrno);
        return std::nullopt;
      }
      if (input.empty()) input_.reset();
    }
    for (std::size_t k = 0; k < ends.size(); ++k) {
      // A hang-up counts as an event too, so remaining bytes are still read before a read of 0
      // closes the stream.
      if (!*ends[k] || watched[k].revents == 0) continue;
      const ssize_t got = ::read(ends[k]->get(), chunk.data(), chunk.size());
      // Goes on to the other stream; the next poll reports this one again because its data is
      // still there.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        failProcess(error, ChildProcessErrorCode::ReadFailed, "Unable to read the child's output.", errno);
        return std::nullopt;
      }
      // End of file comes when every copy of the write end is closed, so a process the child
      // started and left holding it keeps this loop going.
      if (got == 0) {
        ends[k]->reset();
      } else {
        sinks[k]->append(chunk.data(), static_cast<std::size_t>(got));
      }
    }
  }
  return output;
}

bool ChildProcess::signal(int signalNumber, Error* error) {
  Error signalError;
  // With no child held there is no system error to pass on, so EBADF is reported.
  if (!pidfd_ || !sendSignalThroughPidfd(pidfd_.get(), signalNumber, &signalError)) {
    return failProcess(error, ChildProcessErrorCode::SignalFailed, "Unable to signal the child.",
                       pidfd_ ? signalError.systemErrno : EBADF);
  }
  return true;
}

std::optional<ChildExit> ChildProcess::wait(Error* error) {
  // A child can be reaped only once, so the stored exit answers later calls without asking the
  // kernel again.
  if (exit_) return exit_;
  if (!pidfd_) {
    failProcess(error, ChildProcessErrorCode::WaitFailed, "No child is held here.", EBADF);
    return std::nullopt;
  }
  siginfo_t info{};
  // WEXITED limits the wait to a child that has ended; one that is merely stopped does not
  // complete it.
  while (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) != 0) {
    if (errno == EINTR) continue;
    failProcess(error, ChildProcessErrorCode::WaitFailed, "Unable to wait for the child.", errno);
    return std::nullopt;
  }
  // si_status holds the exit code after CLD_EXITED and the signal number otherwise, with or
  // without a core dump. Exit code 3 becomes exitedWith(3), a SIGKILL killedBy(9).
  exit_ = info.si_code == CLD_EXITED ? ChildExit::exitedWith(info.si_status) : ChildExit::killedBy(info.si_status);
  return exit_;
}

// An early return destroys child, which kills and reaps it if it is still unwaited, so a failed
// exchange leaves no process behind.
std::optional<ChildResult> runChildToEnd(const SpawnOptions& options, std::string_view input, Error* error) {
  std::optional<ChildProcess> child = ChildProcess::spawn(options, error);
  if (!child) return std::nullopt;
  std::optional<ChildOutput> output = child->communicate(input, error);
  if (!output) return std::nullopt;
  const std::optional<ChildExit> exit = child->wait(error);
  if (!exit) return std::nullopt;
  return ChildResult{*exit, std::move(*output)};
}

}  // namespace ostrel::platform
