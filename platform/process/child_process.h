#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/unique_fd.h"
#include "platform/process/child_exit.h"
#include "platform/process/process_error.h"
#include "platform/process/spawn_options.h"

namespace ostrel::platform {

// Everything a child wrote on its piped standard output and error.
struct ChildOutput {
  std::string standardOutput;
  std::string standardError;
};

// One child process, started with posix_spawn and held through a pidfd.
//
// The child gets exactly descriptors 0, 1 and 2 (every other descriptor is
// closed in it, whatever its close-on-exec flag), every signal at its
// default disposition and an empty signal mask, whatever the parent ignores
// or blocks. The parent's pipe ends are close-on-exec, so no other child
// inherits them.
//
// Signals reach the child through its pidfd, never through a bare pid that
// may have been reused. Writes to its standard input fail with EPIPE once it
// has gone, and never raise SIGPIPE (programs still ignore SIGPIPE, see
// platform/signals/broken_pipes.h, for their other pipes).
//
// A child that was never waited for is killed (SIGKILL) and reaped when its
// ChildProcess is destroyed: no child outlives the value that started it, and
// none is left a zombie. Callers that want an orderly end signal the child
// (SIGINT) and wait() before letting the value go.
//
// Errors are in kChildProcessErrorDomain with the errno in `systemErrno`.
class ChildProcess {
 public:
  [[nodiscard]] static std::optional<ChildProcess> spawn(const SpawnOptions& options, Error* error);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Readable (poll) once the child has exited.
  int pidfd() const { return pidfd_.get(); }

  // The parent's ends of the pipes asked for; -1 for a stream that is not a
  // pipe, or was closed or taken.
  int standardInput() const { return input_.get(); }
  int standardOutput() const { return output_.get(); }
  int standardError() const { return errors_.get(); }

  // Hands a pipe end over (to a reader thread, say); the child is unaffected.
  [[nodiscard]] UniqueFd takeStandardInput() { return std::move(input_); }
  [[nodiscard]] UniqueFd takeStandardOutput() { return std::move(output_); }
  [[nodiscard]] UniqueFd takeStandardError() { return std::move(errors_); }

  // Writes all of `bytes` to the child's standard input (NotPiped when it is
  // not a pipe held here; WriteFailed with EPIPE once the child has gone).
  [[nodiscard]] bool writeInput(std::string_view bytes, Error* error);
  // End of file for the child's standard input.
  void closeStandardInput() { input_.reset(); }

  // Writes `input` to the piped standard input and then closes it, while
  // reading the piped standard output and error until both end (so neither
  // side can fill a pipe and wait on the other). A child that stops reading
  // early only cuts the input short. Streams that are not pipes held here
  // read as empty; input for a standard input that is not one is NotPiped.
  [[nodiscard]] std::optional<ChildOutput> communicate(std::string_view input, Error* error);

  // Sends `signalNumber` through the pidfd (SignalFailed with ESRCH once the
  // child has been waited for).
  [[nodiscard]] bool signal(int signalNumber, Error* error);

  // Waits until the child ends and reaps it; later calls return the same
  // exit. Interrupted waits are resumed.
  [[nodiscard]] std::optional<ChildExit> wait(Error* error);

 private:
  ChildProcess() = default;
  // The destructor's policy for a child never waited for.
  void killAndReap();

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd input_;
  UniqueFd output_;
  UniqueFd errors_;
  std::optional<ChildExit> exit_;
};

// What a child run to its end left.
struct ChildResult {
  ChildExit exit = ChildExit::exitedWith(0);
  ChildOutput output;
};

// Spawns the child, communicates `input` with it and waits for it.
[[nodiscard]] std::optional<ChildResult> runChildToEnd(const SpawnOptions& options, std::string_view input,
                                                       Error* error);

}  // namespace ostrel::platform
