#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace ostrel {

// The error contract of the system: a fallible operation is [[nodiscard]],
// returns false or an empty std::optional / pointer on failure, and fills its
// `Error*` out-parameter on every failure. Callers decide from the return
// value alone; the error says why. Callers that do not want the detail may
// pass nullptr.
//
// Each module has its own domain and an `enum class` of codes in it; the
// trait ErrorDomainOf ties a code enumeration to its domain string, so that a
// failing branch reads `return fail(error, JSONErrorCode::TooDeep, "...");`.

// Specialise for each code enumeration:
//   template <> struct ErrorDomainOf<JSONErrorCode> {
//     static constexpr std::string_view name = kJSONErrorDomain;
//   };
template <class Code>
struct ErrorDomainOf;

template <class Code>
concept ErrorCode = std::is_enum_v<Code> && requires {
  { ErrorDomainOf<Code>::name } -> std::convertible_to<std::string_view>;
};

// The one error value of the system: a per-module domain, a small code, an
// operator-readable message and, optionally, what caused it (another error
// value and/or an errno).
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

  // True for the error `expected` of its domain, for callers that classify a
  // failure they were told about.
  template <ErrorCode Code>
  bool is(Code expected) const {
    return domain == ErrorDomainOf<Code>::name && code == static_cast<int>(expected);
  }
};

// An error value of `code`'s domain.
template <ErrorCode Code>
Error makeError(Code code, std::string message, int systemErrno = 0) {
  return Error{std::string(ErrorDomainOf<Code>::name), static_cast<int>(code), std::move(message), systemErrno,
               nullptr};
}

// Fills `out` (when non-null) and returns false, so that a failing branch
// reads `return fail(error, kDomain, 3, "...");`.
bool fail(Error* out, std::string_view domain, int code, std::string message, int systemErrno = 0);

// As fail(), with `cause` kept as the underlying error.
bool failWithUnderlying(Error* out, std::string_view domain, int code, std::string message, const Error& cause);

// The same for a code of a domain's enumeration.
template <ErrorCode Code>
bool fail(Error* out, Code code, std::string message, int systemErrno = 0) {
  return fail(out, ErrorDomainOf<Code>::name, static_cast<int>(code), std::move(message), systemErrno);
}

template <ErrorCode Code>
bool failWithUnderlying(Error* out, Code code, std::string message, const Error& cause) {
  return failWithUnderlying(out, ErrorDomainOf<Code>::name, static_cast<int>(code), std::move(message), cause);
}

// Clears an out-parameter at the start of an operation.
inline void clearError(Error* out) {
  if (out != nullptr) *out = Error{};
}

}  // namespace ostrel
