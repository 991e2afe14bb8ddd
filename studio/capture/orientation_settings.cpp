/*
 * Converts display orientation settings to and from a JSON record and writes such a record into an
 * open folder. Reading goes through two helpers that turn a missing or unsuitable value into a
 * neutral one, so fromRecord has no failure result, while writing reports failure through an
 * Error. Both directions use the same key constants, so flags and turns written by toRecord read
 * back unchanged as long as the turns are within 0..3.
 */
#include "studio/capture/orientation_settings.h"

#include <cerrno>
#include <cmath>

#include "common/json.h"
#include "common/private_file.h"
#include "common/system_error.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kSchemaVersionKey = "schemaVersion";
constexpr std::string_view kDisplayOnlyKey = "displayOnly";
constexpr std::string_view kHorizontalFlipKey = "horizontalFlip";
constexpr std::string_view kVerticalFlipKey = "verticalFlip";
constexpr std::string_view kQuarterTurnsKey = "clockwiseQuarterTurns";
constexpr std::string_view kInvertedKey = "inverted";
constexpr std::string_view kCaptureTargetKey = "captureTarget";

bool orientationFlag(const Json& record, std::string_view key) {
  const Json* value = jsonMember(record, key);
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  // Negative numbers and fractions such as 0.5 count as true; a string, null, array or object
  // gives false.
  return value->is_number() && value->get<double>() != 0;
}

// A boolean counts as the number 0 or 1.
unsigned orientationQuarterTurns(const Json& record) {
  const Json* value = jsonMember(record, kQuarterTurnsKey);
  if (value == nullptr) return 0;
  double number = 0;
  if (value->is_boolean()) {
    number = value->get<bool>() ? 1 : 0;
  } else if (value->is_number()) {
    // Truncation comes before the range check, so 3.9 becomes 3 and is accepted, -0.5 becomes 0,
    // and 4 is refused.
    number = std::trunc(value->get<double>());
  } else {
    return 0;
  }
  // The negated form also refuses NaN, for which both comparisons are false, so the cast below
  // only gets a value it can represent.
  if (!(number >= 0 && number <= kMaximumClockwiseQuarterTurns)) return 0;
  return static_cast<unsigned>(number);
}

}  // namespace

Json OstrelOrientationSettings::toRecord() const {
  Json record{{kSchemaVersionKey, kOrientationSettingsSchemaVersion},
              {kDisplayOnlyKey, true},
              {kHorizontalFlipKey, horizontalFlip},
              {kVerticalFlipKey, verticalFlip},
              {kQuarterTurnsKey, clockwiseQuarterTurns},
              {kInvertedKey, inverted}};
  // Without a target the key is left out, not written as null.
  if (captureTarget) record[kCaptureTargetKey] = *captureTarget;
  return record;
}

OstrelOrientationSettings OstrelOrientationSettings::fromRecord(const Json& record) {
  OstrelOrientationSettings settings;
  settings.horizontalFlip = orientationFlag(record, kHorizontalFlipKey);
  settings.verticalFlip = orientationFlag(record, kVerticalFlipKey);
  settings.clockwiseQuarterTurns = orientationQuarterTurns(record);
  settings.inverted = orientationFlag(record, kInvertedKey);
  if (const Json* target = jsonMember(record, kCaptureTargetKey)) settings.captureTarget = *target;
  return settings;
}

bool writeOrientationSettingsFile(int folder, const Json& record, Error* error, FileOperations& files) {
  if (record.empty()) return true;
  const std::optional<std::string> bytes = serializeJSON(record, error);
  if (!bytes) return false;
  PrivateFileStep step = PrivateFileStep::none;
  // The failure goes into a local Error first, so the switch can put its own message to the errno
  // of the step that stopped.
  Error failure;
  if (writeNewPrivateFile(folder, kOrientationSettingsFileName, asBytes(*bytes), FileSync::fileOnly, &failure, files,
                          &step)) {
    return true;
  }
  switch (step) {
    case PrivateFileStep::create:
      return failSystem(error, failure.systemErrno, "The orientation record could not be created.");
    case PrivateFileStep::secure:
      return failSystem(error, failure.systemErrno, "The orientation record's mode could not be set.");
    case PrivateFileStep::synchronize:
      return failSystem(error, failure.systemErrno, "The orientation record could not be synchronised.");
    // Other steps pass the failure on with its own message.
    default:
      if (error != nullptr) *error = std::move(failure);
      return false;
  }
}

}  // namespace ostrel::studio
