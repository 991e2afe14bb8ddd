/*
 * Checks that each listed command error code keeps its recorded integer, and that both ways of
 * raising an error, returning one and filling an out pointer, carry the same domain and number. A
 * table pairs codes with literal integers, and a single loop sends each row through both paths.
 */
#include <gtest/gtest.h>

#include "receiver/errors/command_error.h"
#include "tests/support/error_expectations.h"

namespace ostrel::receiver {
namespace {

// Records and the studio read these numbers, so each name is pinned to the
// value it had before the names existed.
TEST(CommandErrorCodes, KeepTheirRecordedValues) {
  // The integers are written out instead of being cast from the enum, so inserting or reordering
  // an enumerator fails here. The numbering has gaps, for example nothing between 8 and 20.
  const struct {
    CommandErrorCode code;
    int value;
  } pinned[] = {
      {CommandErrorCode::PayloadInvalid, 0},
      {CommandErrorCode::CommandWriteShort, 1},
      {CommandErrorCode::ResponseStorageUnavailable, 2},
      {CommandErrorCode::IdentityReadFailed, 3},
      {CommandErrorCode::ResponseMissingOrInvalid, 4},
      {CommandErrorCode::EvidenceUnavailable, 5},
      {CommandErrorCode::CommandReadOverflow, 6},
      {CommandErrorCode::CommandReadFailed, 7},
      {CommandErrorCode::ResponseBufferUnavailable, 8},
      {CommandErrorCode::IdentityLogAccessibleByOthers, 20},
      {CommandErrorCode::IdentityLogRootNotObject, 21},
      {CommandErrorCode::IdentityLogNoDevice, 22},
      {CommandErrorCode::IdentityLogNoSerials, 23},
      {CommandErrorCode::IdentityLogSerialNotAlphanumeric, 24},
      {CommandErrorCode::SensorErrorFlags, 30},
      {CommandErrorCode::Cancelled, 31},
      {CommandErrorCode::CommandDeferred, 32},
      {CommandErrorCode::IncompleteAtStop, 34},
      {CommandErrorCode::SetupFailed, 40},
      {CommandErrorCode::CleanupFailed, 41},
  };
  for (const auto& entry : pinned) {
    const Error error = commandError(entry.code, "message");
    // Spelled as a literal, so changing kCommandErrorDomain itself is caught too.
    EXPECT_EQ(error.domain, "OstrelCommandErrorDomain") << entry.value;
    EXPECT_EQ(error.code, entry.value);
    EXPECT_TRUE(error.is(entry.code)) << entry.value;
    EXPECT_TRUE(testing::failsWith([&](Error* out) { return failCommand(out, entry.code, "message"); },
                                   kCommandErrorDomain, entry.value));
  }
}

}  // namespace
}  // namespace ostrel::receiver
