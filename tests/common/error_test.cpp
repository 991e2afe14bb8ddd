/*
 * Checks how errors are filled, wrapped and told apart, and that the test helper failsWith is
 * strict enough for other tests to lean on. An error is identified by domain and code together,
 * because the domains reuse the same small numbers.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "common/error.h"
#include "common/json.h"
#include "common/private_storage.h"
#include "common/small_file.h"
#include "common/system_error.h"
#include "tests/support/error_expectations.h"

namespace ostrel {
namespace {

TEST(ErrorCodes, AnEnumeratedCodeFillsItsOwnDomain) {
  Error error;
  // The fail functions return false, so a caller can report and return in one statement.
  EXPECT_FALSE(fail(&error, JSONErrorCode::TooDeep, "too deep"));
  EXPECT_EQ(error.domain, "OstrelJSONErrorDomain");
  EXPECT_EQ(error.code, 3);
  EXPECT_EQ(error.message, "too deep");

  const Error made = makeError(SmallFileErrorCode::Changed, "changed", EIO);
  EXPECT_EQ(made.domain, "OstrelFileErrorDomain");
  EXPECT_EQ(made.code, 5);
  EXPECT_EQ(made.systemErrno, EIO);

  // The earlier error becomes the underlying one of the new error, so its message stays reachable.
  EXPECT_FALSE(failWithUnderlying(&error, SmallFileErrorCode::ReadFailed, "outer", made));
  ASSERT_NE(error.underlying, nullptr);
  EXPECT_EQ(error.underlying->message, "changed");
  // A null error pointer is allowed and the result is still false.
  EXPECT_FALSE(fail(nullptr, JSONErrorCode::TooDeep, "nobody listens"));
}

TEST(ErrorCodes, ClassificationTellsEqualNumbersOfDifferentDomainsApart) {
  const Error opened = makeError(SmallFileErrorCode::OpenFailed, "open");
  EXPECT_TRUE(opened.is(SmallFileErrorCode::OpenFailed));
  EXPECT_FALSE(opened.is(SmallFileErrorCode::NotRegular));
  // Both are code 1 in their domains.
  EXPECT_FALSE(opened.is(JSONErrorCode::TooLarge));
  EXPECT_FALSE(opened.is(PrivateStorageErrorCode::NoHome));
}

TEST(SystemErrors, KeepTheDomainThatRecordsClassifyBy) {
  Error error;
  // The errno serves as both code and systemErrno. The given message stays as it is, and the
  // system's own text appears in the debug string.
  EXPECT_FALSE(failSystem(&error, ENOSPC, "The data could not be written."));
  EXPECT_EQ(error.domain, "OstrelPOSIXErrorDomain");
  EXPECT_EQ(error.code, ENOSPC);
  EXPECT_EQ(error.systemErrno, ENOSPC);
  EXPECT_EQ(error.message, "The data could not be written.");
  EXPECT_NE(error.debugString().find(std::strerror(ENOSPC)), std::string::npos);

  // Without a message the system's text is used. The error object is reused, so the earlier
  // message must be replaced.
  EXPECT_FALSE(failSystem(&error, EACCES));
  EXPECT_EQ(error.message, std::strerror(EACCES));
  EXPECT_EQ(error.code, EACCES);
  EXPECT_FALSE(failSystem(nullptr, EACCES));
}

TEST(ErrorExpectations, CatchAFailureThatLeftItsErrorEmpty) {
  // Returns failure but never touches the error, which failsWith must not take for the expected
  // failure.
  const auto silent = [](Error*) { return false; };
  const auto filled = [](Error* error) { return fail(error, JSONErrorCode::Malformed, "bad"); };
  // Returns a filled optional where the others return bool; failsWith has to read success and
  // failure from both.
  const auto succeeded = [](Error*) { return std::optional<int>(1); };
  EXPECT_FALSE(testing::failsWith(silent, JSONErrorCode::Malformed));
  EXPECT_FALSE(testing::failsWith(succeeded, JSONErrorCode::Malformed));
  EXPECT_FALSE(testing::failsWith(filled, JSONErrorCode::TooDeep));
  EXPECT_FALSE(testing::failsWith(filled, SmallFileErrorCode::BadSize));  // code 2 in another domain
  EXPECT_TRUE(testing::failsWith(filled, JSONErrorCode::Malformed));
  // An empty array is valid JSON, so the refusal comes from the default limits asking for an
  // object at the top.
  EXPECT_TRUE(testing::failsWith([](Error* error) { return parseStrictJSON("[]", JSONReadLimits{}, error); },
                                 JSONErrorCode::NotAnObject));
}

}  // namespace
}  // namespace ostrel
