#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace ostrel {

// Errors of a failed system call: the code and `systemErrno` are both the
// errno. Records classify errors by this domain string, so it never changes.
inline constexpr std::string_view kSystemErrorDomain = "OstrelPOSIXErrorDomain";

// An error of the failed system call that left `errnoValue`; `message` says
// what could not be done (the errno's own text is added by debugString()).
Error systemError(int errnoValue, std::string message);

// Fills `out` (when non-null) with systemError(errnoValue, message); returns
// false.
bool failSystem(Error* out, int errnoValue, std::string message);

// As failSystem() with the errno's own text (strerror) as the message.
bool failSystem(Error* out, int errnoValue);

}  // namespace ostrel
