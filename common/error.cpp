/*
 * Builds the system's error values and their log text; both failure helpers return false even when
 * the caller passes no Error.
 */
#include "common/error.h"

#include <cstring>

namespace ostrel {

std::string Error::debugString() const {
  std::string text = domain + " " + std::to_string(code) + ": " + message;
  if (systemErrno != 0) text += " (" + std::string(std::strerror(systemErrno)) + ")";
  if (underlying) text += " <- " + underlying->debugString();
  return text;
}

bool fail(Error* out, std::string_view domain, int code, std::string message, int systemErrno) {
  if (out != nullptr) {
    *out = Error{std::string(domain), code, std::move(message), systemErrno, nullptr};
  }
  return false;
}

bool failWithUnderlying(Error* out, std::string_view domain, int code, std::string message, const Error& cause) {
  // The new value, with its own copy of `cause`, is complete before it is assigned, so `cause` may
  // be `*out` itself.
  if (out != nullptr) {
    *out = Error{std::string(domain), code, std::move(message), 0, std::make_shared<const Error>(cause)};
  }
  return false;
}

}  // namespace ostrel
