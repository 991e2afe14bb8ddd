/*
 * Packs failures into Error values: callers either get one back for the command domain or hand an
 * out pointer to fail, which also serves errno values with their strerror text.
 */
#include "receiver/records/command_error.h"

#include <cstring>

namespace ostrel::receiver {

Error commandError(int code, std::string message) {
  return Error{std::string(kCommandErrorDomain), code, std::move(message), 0, nullptr};
}

bool failCommand(Error* out, int code, std::string message) {
  return fail(out, kCommandErrorDomain, code, std::move(message));
}

bool failPOSIX(Error* out, int systemErrno) {
  return fail(out, kPOSIXErrorDomain, systemErrno, std::strerror(systemErrno), systemErrno);
}

}  // namespace ostrel::receiver
