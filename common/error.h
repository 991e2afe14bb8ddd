#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace ostrel {

// The one error value of the system: a per-module domain, a small code, an
// operator-readable message and, optionally, what caused it (another error
// value and/or an errno).
//
// Style used across the code base: an operation returns false or an empty
// std::optional / pointer on failure and fills an `Error*` out-parameter,
// which callers may pass as nullptr when they do not want the detail.
struct Error {
  std::string domain;
  int code = 0;
  std::string message;
  int systemErrno = 0;                      // 0 when no system call failed
  std::shared_ptr<const Error> underlying;  // the error this one wraps, if any

  // "message" alone; the domain and code are for programs, not people.
  const std::string& description() const { return message; }

  // "domain code: message (errno text) <- underlying..." for logs and tests.
  std::string debugString() const;
};

// Fills `out` (when non-null) and returns false, so that a failing branch
// reads `return fail(error, kDomain, 3, "...");`.
bool fail(Error* out, std::string_view domain, int code, std::string message, int systemErrno = 0);

// As fail(), with `cause` kept as the underlying error.
bool failWithUnderlying(Error* out, std::string_view domain, int code, std::string message,
                        const Error& cause);

// Clears an out-parameter at the start of an operation.
inline void clearError(Error* out) {
  if (out != nullptr) *out = Error{};
}

}  // namespace ostrel
