#pragma once

#include <string_view>

#include "common/error.h"

namespace ostrel::platform {

// Failures of the child-process helper. Each names the step that failed;
// `systemErrno` carries the errno of the system call behind it.
inline constexpr std::string_view kChildProcessErrorDomain = "OstrelChildProcessErrorDomain";

enum class ChildProcessErrorCode : int {
  NoProgram = 1,     // no program path was given
  StreamSetup = 2,   // a pipe, the null device or a given descriptor could not be prepared
  SpawnFailed = 3,   // posix_spawn refused (ENOENT for a missing program, EACCES, ...)
  PidfdFailed = 4,   // no pidfd could be taken on the new child (which was then killed and reaped)
  SignalFailed = 5,  // pidfd_send_signal failed (ESRCH once the child was reaped)
  WaitFailed = 6,    // waitid failed
  NotPiped = 7,      // the stream was not set up as a pipe, or was already closed or taken
  WriteFailed = 8,   // writing to the child's standard input failed (EPIPE once it has gone)
  ReadFailed = 9,    // reading the child's output failed
};

}  // namespace ostrel::platform

namespace ostrel {

template <>
struct ErrorDomainOf<platform::ChildProcessErrorCode> {
  static constexpr std::string_view name = platform::kChildProcessErrorDomain;
};

}  // namespace ostrel
