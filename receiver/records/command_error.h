#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace ostrel::receiver {

// The error domain of the receiver's commands and capture code. Codes and
// their fixed messages belong to the code that raises them.
inline constexpr std::string_view kCommandErrorDomain = "OstrelCommandErrorDomain";

// Errors of a failed system call: the code and `systemErrno` are the errno.
inline constexpr std::string_view kPOSIXErrorDomain = "OstrelPOSIXErrorDomain";

// An error in kCommandErrorDomain with `message` as its description.
Error commandError(int code, std::string message);

// Fills `out` (when non-null) with commandError(code, message); returns false.
bool failCommand(Error* out, int code, std::string message);

// Fills `out` with a POSIX error for `systemErrno`; returns false.
bool failPOSIX(Error* out, int systemErrno);

}  // namespace ostrel::receiver
