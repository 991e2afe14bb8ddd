#pragma once

// Checks of the error contract for tests: a call that reports failure (false,
// an empty optional, a null pointer, an invalid descriptor) must have filled
// its error with the expected domain and code and a message.
//
//   EXPECT_TRUE(testing::failsWith([&](Error* error) { return parse(text, error); }, JSONErrorCode::TooDeep));
//   EXPECT_TRUE(testing::failedWith(result, error, kSystemErrorDomain, EEXIST));

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "common/error.h"

namespace ostrel::testing {

// True for a result that reports failure.
template <class Result>
bool reportsFailure(const Result& result) {
  return !static_cast<bool>(result);
}

// `result` and `error` of one call: failure, with `error` filled as expected.
template <class Result>
::testing::AssertionResult failedWith(const Result& result, const Error& error, std::string_view domain, int code) {
  if (!reportsFailure(result)) return ::testing::AssertionFailure() << "the call succeeded";
  if (error.domain.empty() || error.message.empty()) {
    return ::testing::AssertionFailure() << "the call failed without filling its error (" << error.debugString() << ")";
  }
  if (error.domain != domain || error.code != code) {
    return ::testing::AssertionFailure() << "expected " << domain << " " << code << ", got " << error.debugString();
  }
  return ::testing::AssertionSuccess();
}

template <class Result, ErrorCode Code>
::testing::AssertionResult failedWith(const Result& result, const Error& error, Code code) {
  return failedWith(result, error, ErrorDomainOf<Code>::name, static_cast<int>(code));
}

// Runs `call(Error*)` with a fresh error and checks it as failedWith() does,
// so an error left over from an earlier call can never pass for this one.
template <class Call>
::testing::AssertionResult failsWith(Call&& call, std::string_view domain, int code) {
  Error error;
  const auto result = std::forward<Call>(call)(&error);
  return failedWith(result, error, domain, code);
}

template <class Call, ErrorCode Code>
::testing::AssertionResult failsWith(Call&& call, Code code) {
  return failsWith(std::forward<Call>(call), ErrorDomainOf<Code>::name, static_cast<int>(code));
}

}  // namespace ostrel::testing
