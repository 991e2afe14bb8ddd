/*
 * Builds errors whose code and system errno are the same number, so that a failing function can
 * fill its caller's error and return false in one statement.
 */
#include "common/system_error.h"

#include <cstring>

namespace ostrel {

Error systemError(int errnoValue, std::string message) {
  return Error{std::string(kSystemErrorDomain), errnoValue, std::move(message), errnoValue, nullptr};
}

bool failSystem(Error* out, int errnoValue, std::string message) {
  if (out != nullptr) *out = systemError(errnoValue, std::move(message));
  return false;
}

bool failSystem(Error* out, int errnoValue) { return failSystem(out, errnoValue, std::strerror(errnoValue)); }

}  // namespace ostrel
