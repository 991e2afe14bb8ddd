/*
 * Turns an event name, loose JSON fields and a timestamp into one marked line of JSON, and checks
 * such a line when it is read back. For writing, encodeProgressRecord picks one of three builders,
 * which take their shared keys from commonKeys and refuse or filter the rest. General events drop
 * a badly typed field and still go out, while an image_transfer_progress record is refused whole
 * if one of its values fails. For reading, parseProgressLine runs its tests in a fixed order and
 * reports the first that fails. No state is kept between calls.
 */
#include "protocol/progress_events.h"

#include <cmath>
#include <exception>
#include <limits>

#include "common/unicode_text.h"
#include "protocol/battery_observation.h"
#include "protocol/device_protocol.h"
#include "protocol/evidence_names.h"
#include "protocol/manifest_keys.h"
#include "protocol/outcomes.h"

namespace ostrel::protocol {
namespace {

// The marker without its final blank: 12 of its 13 characters. parseProgressLine uses it to tell a
// damaged marker from ordinary text.
constexpr std::string_view kMarkerWord = kProgressLineMarker.substr(0, kProgressLineMarker.size() - 1);

// Gives null both for absent fields and for a missing key, so the copy helpers below can be called
// without fields and then simply write nothing.
const Json* member(const Json* fields, std::string_view key) {
  return fields == nullptr ? nullptr : jsonMember(*fields, key);
}

// "Any number, booleans included", written as a boolean: false for zero.
void copyTruthValue(const Json* fields, std::string_view key, Json& record) {
  const Json* value = member(fields, key);
  if (value == nullptr) return;
  if (value->is_boolean()) {
    record[std::string(key)] = value->get<bool>();
  } else if (value->is_number()) {
    // Comparing as a double gives integers and fractions one test: 0 and -0.0 become false, 0.5
    // and -3 become true.
    record[std::string(key)] = value->get<double>() != 0.0;
  }
}

// A JSON boolean only, copied as given.
void copyStrictBoolean(const Json* fields, std::string_view key, Json& record) {
  const Json* value = member(fields, key);
  if (value != nullptr && value->is_boolean()) record[std::string(key)] = value->get<bool>();
}

// A number whose value as a signed 64-bit integer is 0 or more, written as an
// unsigned integer with any fraction cut off. Booleans are not counts.
void copyCount(const Json* fields, std::string_view key, Json& record) {
  const Json* value = member(fields, key);
  if (value == nullptr) return;
  // is_number_integer is also true for unsigned values, so the unsigned case has to come first;
  // otherwise a value above 2^63 - 1 would be read as a signed number.
  if (value->is_number_unsigned()) {
    const auto count = value->get<std::uint64_t>();
    // A count that is too large is left out, not clamped, so a reader sees no key instead of a
    // wrong number.
    if (count <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      record[std::string(key)] = count;
    }
  } else if (value->is_number_integer()) {
    const auto count = value->get<std::int64_t>();
    if (count >= 0) record[std::string(key)] = static_cast<std::uint64_t>(count);
  } else if (value->is_number_float()) {
    // Infinities, NaN and values outside the range must be refused before the conversion, because
    // converting them to an integer is undefined.
    const double count = value->get<double>();
    // 2^63 is the first value outside the signed range.
    if (std::isfinite(count) && count > -1.0 && count < 9223372036854775808.0) {
      // The cut goes toward zero, so 2.9 gives 2 and -0.5 gives 0; that is why the lower limit is
      // -1 (itself excluded) and not 0.
      record[std::string(key)] = static_cast<std::uint64_t>(std::trunc(count) + 0.0);
    }
  }
}

// The type is tested before get_ref, which throws when the value is not a string.
bool stringEquals(const Json* fields, std::string_view key, std::string_view expected) {
  const Json* value = member(fields, key);
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// Any text other than `allowed` leaves the key out, so free text from the caller cannot reach the
// record this way.
void copyExactString(const Json* fields, std::string_view key, std::string_view allowed, Json& record) {
  if (stringEquals(fields, key, allowed)) record[std::string(key)] = std::string(allowed);
}

// A number object that is not a boolean, finite, not negative (-0 is zero),
// whole and at most `bound`.
std::optional<std::uint64_t> boundedWholeNumber(const Json* value, std::uint64_t bound) {
  // A missing member and one of the wrong type give the same empty result, so callers need no
  // separate test for presence.
  if (value == nullptr || value->is_boolean() || !value->is_number()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    return number <= bound ? std::optional(number) : std::nullopt;
  }
  if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    // The sign is tested before the cast, which would turn -1 into the largest 64-bit value.
    if (number < 0 || static_cast<std::uint64_t>(number) > bound) return std::nullopt;
    return static_cast<std::uint64_t>(number);
  }
  const double number = value->get<double>();
  // Stricter than copyCount, which cuts fractions off: here 12.0 gives 12 but 12.5 gives nothing.
  if (!std::isfinite(number) || number < 0.0 || number != std::floor(number) || number > static_cast<double>(bound)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(number);
}

// "captureIndex" and "captureDirectory" together, or neither.
void copyCaptureLocation(const Json* fields, Json& record) {
  const Json* index = member(fields, manifest::kCaptureIndex);
  const Json* directory = member(fields, manifest::kCaptureDirectory);
  if (index == nullptr || directory == nullptr || !directory->is_string()) return;
  const auto whole = jsonUnsigned(index, std::numeric_limits<std::uint64_t>::max());
  if (!whole) return;
  const auto& token = directory->get_ref<const std::string&>();
  // The token is checked together with the index, and nothing is written until both have passed,
  // so a record cannot end up with half a location.
  if (!OstrelContinuousDirectoryTokenIsValid(token, *whole)) return;
  record[std::string(manifest::kCaptureIndex)] = *whole;
  record[std::string(manifest::kCaptureDirectory)] = token;
}

// Adds the keys that only capture_finished carries, in stages: keys for any capture, then those
// for an image from sensor memory, then those for the docked USB transport. Each early return
// keeps what was written so far.
void copyCaptureFinishedKeys(const Json* fields, Json& record) {
  copyTruthValue(fields, manifest::kIndependentFailureDetected, record);
  copyTruthValue(fields, manifest::kExposureOrImageObserved, record);
  copyStrictBoolean(fields, manifest::kCompletionTrialSingleCapture, record);
  copyCount(fields, manifest::kEndpointStreamBytes, record);
  if (stringEquals(fields, progress_key::kReason, finish_reason::kReceiverBusy) ||
      stringEquals(fields, progress_key::kReason, finish_reason::kReceiverGuardFailed)) {
    // The dereference relies on the condition above: stringEquals is true only if the member
    // exists.
    record[std::string(progress_key::kReason)] = *member(fields, progress_key::kReason);
  }

  if (!stringEquals(fields, manifest::kAcquisitionSource, value::kAcquisitionSourceSensorMemory)) return;
  record[std::string(manifest::kAcquisitionSource)] = value::kAcquisitionSourceSensorMemory;
  copyTruthValue(fields, manifest::kStoredImageRequestSent, record);
  copyTruthValue(fields, manifest::kStoredImageRequestAccepted, record);
  if (!stringEquals(fields, manifest::kStoredImageTransport, value::kTransportDockedUSB)) return;
  record[std::string(manifest::kStoredImageTransport)] = value::kTransportDockedUSB;
  // The docked download has its own, strictly boolean, request keys.
  record.erase(std::string(manifest::kStoredImageRequestSent));
  // Unlike the sent key, this one is not copied again below, so the record of a docked download
  // goes out without it.
  record.erase(std::string(manifest::kStoredImageRequestAccepted));
  copyStrictBoolean(fields, manifest::kStoredImageRequestAttempted, record);
  // The loose copy above also takes numbers, so a 1 was written there as true; after the erase,
  // the same 1 leaves the key out.
  copyStrictBoolean(fields, manifest::kStoredImageRequestSent, record);
  copyStrictBoolean(fields, manifest::kUnexpectedExposureObserved, record);
  copyExactString(fields, manifest::kAcceptanceEvidence, value::kAcceptanceTransportWriteAndCompletePayload, record);
}

// The version written here is the one hasSchemaVersion demands, so raising the constant makes the
// reader refuse lines written with the old number.
Json commonKeys(std::string_view event, const std::string& timestampUTC) {
  Json record = Json::object();
  record[std::string(manifest::kSchemaVersion)] = kProgressSchemaVersion;
  record[std::string(progress_key::kEvent)] = std::string(event);
  record[std::string(progress_key::kTimestampUTC)] = timestampUTC;
  return record;
}

std::optional<Json> imageTransferProgressRecord(const Json* fields, const std::string& timestampUTC) {
  if (fields == nullptr || !fields->is_object()) return std::nullopt;
  const auto completedRows = boundedWholeNumber(member(fields, progress_key::kCompletedRows), kImageRows);
  const auto totalRows = boundedWholeNumber(member(fields, progress_key::kTotalRows), kImageRows);
  const auto payloadBytes = boundedWholeNumber(member(fields, manifest::kImagePayloadBytes), kMaximumImagePayloadBytes);
  const auto dataFrames = boundedWholeNumber(member(fields, manifest::kDataFrameCount), kMaximumImageDataFrames);
  // The total has to equal kImageRows, not just stay within it, while the completed rows may be
  // anything from 0 up to it.
  if (!completedRows || !totalRows || *totalRows != kImageRows || !payloadBytes || !dataFrames) {
    return std::nullopt;
  }
  Json record = commonKeys(event::kImageTransferProgress, timestampUTC);
  record[std::string(progress_key::kCompletedRows)] = *completedRows;
  record[std::string(progress_key::kTotalRows)] = *totalRows;
  record[std::string(manifest::kImagePayloadBytes)] = *payloadBytes;
  record[std::string(manifest::kDataFrameCount)] = *dataFrames;

  const Json* index = member(fields, manifest::kCaptureIndex);
  const Json* directory = member(fields, manifest::kCaptureDirectory);
  // A record without any location is valid. From here on, a single key or a pair that does not
  // match refuses the whole record, where copyCaptureLocation would only drop the pair.
  if (index == nullptr && directory == nullptr) return record;
  const auto captureIndex = boundedWholeNumber(index, kMaximumCycles);
  if (!captureIndex || directory == nullptr || !directory->is_string() ||
      !OstrelContinuousDirectoryTokenIsValid(directory->get_ref<const std::string&>(), *captureIndex)) {
    return std::nullopt;
  }
  record[std::string(manifest::kCaptureIndex)] = *captureIndex;
  record[std::string(manifest::kCaptureDirectory)] = *directory;
  return record;
}

std::optional<Json> batteryStatusRecord(const Json* fields, const std::string& timestampUTC) {
  if (fields == nullptr) return std::nullopt;
  auto observation = OstrelBatteryPublicObservation(*fields);
  if (!observation || !observation->is_object()) return std::nullopt;
  // Kept in a named object because items() only refers to it; the items of a temporary could
  // dangle during the loop.
  const Json common = commonKeys(event::kBatteryStatus, timestampUTC);
  // Written over the observation, so a key of the same name in it cannot replace the event,
  // timestamp or version.
  for (const auto& [key, value] : common.items()) (*observation)[key] = value;
  return observation;
}

bool isGeneralEvent(std::string_view name) {
  for (const std::string_view known : kGeneralProgressEvents) {
    if (known == name) return true;
  }
  return false;
}

std::optional<Json> generalRecord(std::string_view event, const Json* fields, const std::string& timestampUTC) {
  if (!isGeneralEvent(event)) return std::nullopt;
  // Fields that are not an object count as no fields: the event is still reported, with the common
  // keys alone.
  if (fields != nullptr && !fields->is_object()) fields = nullptr;
  Json record = commonKeys(event, timestampUTC);
  for (const std::string_view key : {manifest::kSuccessful, manifest::kPayloadStructureComplete,
                                     manifest::kTerminalSeen, manifest::kEvidencePersisted}) {
    copyTruthValue(fields, key, record);
  }
  copyCount(fields, manifest::kDataFrameCount, record);
  copyCount(fields, manifest::kImagePayloadBytes, record);
  const Json* outcome = member(fields, manifest::kOutcome);
  // Only outcomes that isOutcome knows are copied; another text is dropped without refusing the
  // record.
  if (outcome != nullptr && outcome->is_string() && isOutcome(outcome->get_ref<const std::string&>())) {
    record[std::string(manifest::kOutcome)] = *outcome;
  }
  if (event == event::kCaptureFinished || event == event::kCycleWaiting || event == event::kCycleReady) {
    copyCaptureLocation(fields, record);
  }
  if (event == event::kCaptureFinished) copyCaptureFinishedKeys(fields, record);
  return record;
}

// "schemaVersion" as a number (not a boolean) whose whole value is 1.
bool hasSchemaVersion(const Json& record) {
  // An empty result compares unequal to the number, and a version of 0 is within the bound but
  // still fails the comparison.
  return jsonUnsigned(jsonMember(record, manifest::kSchemaVersion), kProgressSchemaVersion) == kProgressSchemaVersion;
}

}  // namespace

// Must agree with the dispatch in encodeProgressRecord: an event given its own builder there but
// not named here would be written and then rejected by the reader as unknown.
bool isProgressEvent(std::string_view name) {
  return isGeneralEvent(name) || name == event::kBatteryStatus || name == event::kImageTransferProgress;
}

std::optional<std::string> encodeProgressRecord(std::string_view event, const Json* fields,
                                                const std::string& timestampUTC) {
  try {
    std::optional<Json> record;
    if (event == event::kImageTransferProgress) {
      record = imageTransferProgressRecord(fields, timestampUTC);
    } else if (event == event::kBatteryStatus) {
      record = batteryStatusRecord(fields, timestampUTC);
    } else {
      // Unknown names also arrive here, and generalRecord refuses them.
      record = generalRecord(event, fields, timestampUTC);
    }
    if (!record) return std::nullopt;
    return serializeJSON(*record, nullptr);
  } catch (const std::exception&) {
    // Progress is best effort and must never end the program that writes it.
    return std::nullopt;
  }
}

std::optional<std::string> makeProgressLine(std::string_view event, const Json* fields,
                                            const std::string& timestampUTC) {
  const std::optional<std::string> record = encodeProgressRecord(event, fields, timestampUTC);
  if (!record) return std::nullopt;
  std::string line;
  // The extra 1 is for the newline.
  line.reserve(kProgressLineMarker.size() + record->size() + 1);
  line.append(kProgressLineMarker).append(*record).push_back('\n');
  return line;
}

ParsedProgressLine parseProgressLine(std::string_view line) {
  using Status = ProgressLineStatus;
  // Comes first so that an oversized line costs no scan or parse. A line of exactly 262,144 bytes
  // still passes, and an overlong one is TooLong whether or not it has the marker.
  if (line.size() > kMaximumProgressLineBytes) return {Status::TooLong, Json()};
  if (!isValidUTF8(line)) return {Status::NotUTF8, Json()};
  if (!line.starts_with(kProgressLineMarker)) {
    // "OSTREL_EVENT{}" gives MarkerWithoutBlank, while a line that starts with other text is
    // Unmarked.
    return {line.starts_with(kMarkerWord) ? Status::MarkerWithoutBlank : Status::Unmarked, Json()};
  }
  std::optional<Json> record = parseStrictJSON(line.substr(kProgressLineMarker.size()), JSONReadLimits{}, nullptr);
  if (!record || !record->is_object()) return {Status::NotJSONObject, Json()};
  if (!hasSchemaVersion(*record)) return {Status::WrongSchemaVersion, Json()};
  const Json* name = jsonMember(*record, progress_key::kEvent);
  if (name == nullptr || !name->is_string() || !isProgressEvent(name->get_ref<const std::string&>())) {
    return {Status::UnknownEvent, Json()};
  }
  return {Status::Accepted, std::move(*record)};
}

// Written as a list of exceptions, so a status added later counts as untrusted until it is named
// here.
bool isUntrustedProgressLine(ProgressLineStatus status) {
  return status != ProgressLineStatus::Accepted && status != ProgressLineStatus::Unmarked &&
         status != ProgressLineStatus::NotUTF8;
}

}  // namespace ostrel::protocol
