/*
 * Judges capture manifests for two readers that share one core of rules. Manifest bytes go through
 * the strict parser, then the shared core, then the checks that each reader adds, and a failed
 * rule ends the judgement without giving a reason. The ManifestReader value is passed down to the
 * few helpers where the readers part ways. The calibration check loads the manifest from beside
 * the payload and compares size and digest with the payload in hand; the finder sees only manifest
 * bytes, so it tests the form of those two fields and hands them back.
 */
#include "imaging/delivery/manifest_rules.h"

#include <cmath>

#include "common/timestamp.h"
#include "protocol/device_protocol.h"
#include "protocol/evidence_names.h"
#include "protocol/manifest_keys.h"
#include "protocol/operations.h"
#include "protocol/outcomes.h"

namespace ostrel {
namespace {

namespace key = protocol::manifest;
namespace operation = protocol::operation;
namespace outcome = protocol::outcome;
namespace value = protocol::value;

// The two readers share one core; these are the few places where they differ.
enum class ManifestReader { CalibrationCheck, Finder };

// A missing member and a member of another type both give false, so a negated call also holds when
// the member is absent.
bool stringEquals(const Json& object, std::string_view name, std::string_view expected) {
  const Json* member = jsonMember(object, name);
  return member != nullptr && member->is_string() && member->get_ref<const std::string&>() == expected;
}

// Each kind of stored number is compared in its own type, so 1 and 1.0 both pass and no large
// integer is rounded on the way.
bool isNonBooleanNumberEqualToOne(const Json* value) {
  if (!isJSONNumber(value)) return false;
  if (value->is_number_float()) return value->get<double>() == 1.0;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() == 1;
  return value->get<std::int64_t>() == 1;
}

bool schemaVersionAccepted(const Json& manifest, ManifestReader reader) {
  const Json* version = jsonMember(manifest, key::kSchemaVersion);
  return reader == ManifestReader::CalibrationCheck ? isNonBooleanNumberEqualToOne(version)
                                                    : isWholeNumberInRange(version, 1, 1);
}

// The flag may be recorded as the boolean false or as a numeric zero; for the finder, 0.0 counts
// as zero too.
bool errorFlagClear(const Json& manifest, std::string_view name, ManifestReader reader) {
  const Json* flag = jsonMember(manifest, name);
  if (jsonBoolEquals(flag, false)) return true;
  return reader == ManifestReader::CalibrationCheck ? isZeroNumber(flag) : isWholeNumberInRange(flag, 0, 0);
}

bool isStoredImageRetrieval(const Json& manifest) {
  return stringEquals(manifest, key::kAcquisitionSource, value::kAcquisitionSourceSensorMemory);
}

// Docked and wireless records exclude each other: this test requires the docked transport word and
// isWirelessCapture refuses it. A wireless operation that names the docked transport is therefore
// neither, and the shared core turns it away.
bool isDockedRetrieval(const Json& manifest) {
  return stringEquals(manifest, key::kOperation, operation::kDockedRetrieval) && isStoredImageRetrieval(manifest) &&
         stringEquals(manifest, key::kStoredImageTransport, value::kTransportDockedUSB);
}

// An absent transport passes here, and so does a stored-image retrieval, whose further evidence
// storedImageRuleAccepted demands later.
bool isWirelessCapture(const Json& manifest) {
  return stringEquals(manifest, key::kOperation, operation::kWirelessCapture) &&
         !stringEquals(manifest, key::kStoredImageTransport, value::kTransportDockedUSB);
}

// The outcome word must agree with the terminal flag. A plain complete outcome needs the terminal
// seen; the missing-terminal outcome needs it recorded as not seen, with the payload grace
// satisfied. Another word, or a contradictory pair, is refused.
bool outcomeAccepted(const Json& manifest) {
  if (stringEquals(manifest, key::kOutcome, outcome::kComplete)) {
    return jsonBoolEquals(manifest, key::kTerminalSeen, true);
  }
  if (stringEquals(manifest, key::kOutcome, outcome::kCompleteMissingTerminal)) {
    return jsonBoolEquals(manifest, key::kTerminalSeen, false) &&
           jsonBoolEquals(manifest, key::kPayloadGraceSatisfied, true);
  }
  return false;
}

// The transport half of the stored-image rule, as each reader applies it.
bool storedImageTransportPartAccepted(const Json& manifest, ManifestReader reader, bool docked) {
  if (reader == ManifestReader::CalibrationCheck) {
    const Json* transport = jsonMember(manifest, key::kStoredImageTransport);
    // Without a transport word, the sent and accepted flags must carry the proof themselves. A
    // word that is present must satisfy the rules for that transport, and an unknown word fails.
    if (transport == nullptr) {
      return jsonBoolEquals(manifest, key::kStoredImageRequestSent, true) &&
             jsonBoolEquals(manifest, key::kStoredImageRequestAccepted, true);
    }
    return transport->is_string() && storedImageTransportAccepted(manifest, transport->get_ref<const std::string&>());
  }
  // For a docked retrieval the finder looks for an attempted request and the acceptance evidence,
  // not for the accepted flag that the wireless branch needs. The docked transport word was
  // already established by isDockedRetrieval.
  if (docked) {
    return jsonBoolEquals(manifest, key::kStoredImageRequestAttempted, true) &&
           stringEquals(manifest, key::kAcceptanceEvidence, value::kAcceptanceTransportWriteAndCompletePayload);
  }
  const Json* transport = jsonMember(manifest, key::kStoredImageTransport);
  return (transport == nullptr || stringEquals(manifest, key::kStoredImageTransport, value::kTransportWireless)) &&
         jsonBoolEquals(manifest, key::kStoredImageRequestAccepted, true);
}

// Applies only to images read back from sensor memory; other captures pass at once. Such a record
// must not claim a capture time: the original time is marked unknown and the captured-at member
// has to be absent altogether, even as null.
bool storedImageRuleAccepted(const Json& manifest, ManifestReader reader, bool docked) {
  if (!isStoredImageRetrieval(manifest)) return true;
  return storedImageTransportPartAccepted(manifest, reader, docked) &&
         jsonBoolEquals(manifest, key::kStoredImageRequestSent, true) &&
         jsonBoolEquals(manifest, key::kUnexpectedExposureObserved, false) &&
         jsonBoolEquals(manifest, key::kOriginalCaptureTimeKnown, false) &&
         jsonMember(manifest, key::kCapturedAtUTC) == nullptr;
}

// One entry naming the image payload is enough. Entries that are not strings are skipped rather
// than refused, and the count limit is tested before the scan so that an oversized list is never
// walked.
bool filesListAccepted(const Json& manifest) {
  const Json* files = jsonMember(manifest, key::kFiles);
  if (files == nullptr || !files->is_array() || files->size() > protocol::kManifestFilesLimit) return false;
  for (const Json& name : *files) {
    if (name.is_string() && name.get_ref<const std::string&>() == protocol::kImagePayloadFileName) return true;
  }
  return false;
}

// The rules both readers share: the kind of record, schema version, the
// persisted, complete, independent and uncancelled flags, the error flags,
// success, outcome and the stored-image rule. The files list is applied by
// each reader in its own place; no rule has a side effect, so the order is
// free.
bool sharedCoreAccepted(const Json& manifest, ManifestReader reader) {
  if (!manifest.is_object()) return false;
  // Worked out once and passed on, because the finder's stored-image rule depends on which of the
  // two kinds the record is.
  const bool docked = isDockedRetrieval(manifest);
  if (!docked && !isWirelessCapture(manifest)) return false;
  if (!schemaVersionAccepted(manifest, reader)) return false;
  if (!jsonBoolEquals(manifest, key::kEvidencePersisted, true) ||
      !jsonBoolEquals(manifest, key::kPayloadStructureComplete, true) ||
      !jsonBoolEquals(manifest, key::kIndependentFailureDetected, false) ||
      !jsonBoolEquals(manifest, key::kCancelled, false)) {
    return false;
  }
  if (!errorFlagClear(manifest, key::kSensorErrorDetected, reader) ||
      !errorFlagClear(manifest, key::kCommandChannelErrorDetected, reader)) {
    return false;
  }
  // This member is optional: absent passes, but if present it must be the boolean true.
  const Json* successful = jsonMember(manifest, key::kSuccessful);
  if (successful != nullptr && !jsonBoolEquals(successful, true)) return false;
  if (!outcomeAccepted(manifest)) return false;
  return storedImageRuleAccepted(manifest, reader, docked);
}

// The view borrows the caller's bytes for the parse. The null error argument drops the parser's
// reason, so callers learn only that there is no usable object.
[[nodiscard]] std::optional<Json> parseManifest(Bytes bytes) {
  JSONReadLimits limits;
  limits.maxBytes = protocol::kManifestByteLimit;
  limits.requireObject = true;
  return parseStrictJSON(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), limits, nullptr);
}

// Ties a manifest to the folder it was found in, so one copied into another cycle's folder does
// not match. For cycle 7 the manifest must record index 7 and the directory name that
// cycleFolderName builds for 7; cycle 1 uses its own directory token instead.
bool cycleFolderMatches(const Json& manifest, std::uint64_t cycleIndex, std::string_view cycleFolderName) {
  const Json* index = jsonMember(manifest, key::kCaptureIndex);
  const Json* directory = jsonMember(manifest, key::kCaptureDirectory);
  // Only the first cycle's folder may omit the index and directory, and only both together. If
  // either is present, the full comparison below applies.
  if (cycleFolderName == protocol::kFirstCycleFolderName && index == nullptr && directory == nullptr) return true;
  if (!isWholeNumberInRange(index, cycleIndex, cycleIndex)) return false;
  const std::string expected = cycleIndex == 1 ? std::string(protocol::kFirstCycleDirectoryToken)
                                               : protocol::cycleFolderName(protocol::kFirstCycleFolderName, cycleIndex);
  return stringEquals(manifest, key::kCaptureDirectory, expected);
}

}  // namespace

// The length test comes first, so text[0] is never read from an empty string. "S0012345" passes,
// while "s0012345" fails on its lower-case letter.
bool isValidSensorSerial(std::string_view text) {
  if (text.size() != protocol::kSensorSerialLength || text[0] != 'S') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

bool isValidSensorSerial(const Json* value) {
  return value != nullptr && value->is_string() && isValidSensorSerial(value->get_ref<const std::string&>());
}

bool isWholeNumberInRange(const Json* value, std::uint64_t minimum, std::uint64_t maximum) {
  if (!isJSONNumber(value)) return false;
  double number = 0;
  // A float must equal its own truncation: 3.0 passes, 3.5 truncates to 3 and is refused. Integers
  // are widened to double, so above 2^53 neighbouring values can compare as equal.
  if (value->is_number_float()) {
    number = value->get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number) return false;
  } else if (value->is_number_unsigned()) {
    number = static_cast<double>(value->get<std::uint64_t>());
  } else {
    number = static_cast<double>(value->get<std::int64_t>());
  }
  return number >= static_cast<double>(minimum) && number <= static_cast<double>(maximum);
}

bool isLowercaseSHA256Hex(const Json* value) {
  return value != nullptr && value->is_string() && isLowercaseSHA256Hex(value->get_ref<const std::string&>());
}

bool storedImageTransportAccepted(const Json& record, std::string_view transport) {
  // Wireless evidence may leave out the transport word, the attempted flag and the
  // unexpected-exposure flag, but a value that is present must not contradict the claim. The sent
  // and accepted flags are required.
  if (transport == value::kTransportWireless) {
    const Json* recorded = jsonMember(record, key::kStoredImageTransport);
    const Json* attempted = jsonMember(record, key::kStoredImageRequestAttempted);
    const Json* unexpected = jsonMember(record, key::kUnexpectedExposureObserved);
    return (recorded == nullptr || stringEquals(record, key::kStoredImageTransport, value::kTransportWireless)) &&
           jsonBoolEquals(record, key::kStoredImageRequestSent, true) &&
           jsonBoolEquals(record, key::kStoredImageRequestAccepted, true) &&
           (attempted == nullptr || jsonBoolEquals(attempted, true)) &&
           (unexpected == nullptr || jsonBoolEquals(unexpected, false));
  }
  // Docked evidence has no optional parts: every member tested here must be present with the
  // expected value. The accepted flag is not consulted; the acceptance evidence word takes its
  // place.
  if (transport == value::kTransportDockedUSB) {
    return stringEquals(record, key::kStoredImageTransport, transport) &&
           jsonBoolEquals(record, key::kStoredImageRequestAttempted, true) &&
           jsonBoolEquals(record, key::kStoredImageRequestSent, true) &&
           jsonBoolEquals(record, key::kUnexpectedExposureObserved, false) &&
           stringEquals(record, key::kAcceptanceEvidence, value::kAcceptanceTransportWriteAndCompletePayload);
  }
  return false;
}

bool OstrelStudioManifestAllowsExperimentalCalibration(const std::filesystem::path& payloadPath, Bytes payload,
                                                       std::string* sensorSerial) {
  // Cleared before the first test and filled just before the true return, so each refusal leaves
  // the caller with an empty serial, never one from an earlier call.
  if (sensorSerial != nullptr) sensorSerial->clear();
  if (payloadPath.filename() != protocol::kImagePayloadFileName || payload.empty()) return false;

  const auto manifestBytes =
      readSmallRegularFile(payloadPath.parent_path() / protocol::kManifestFileName, protocol::kManifestByteLimit);
  if (!manifestBytes) return false;
  const auto manifest = parseManifest(*manifestBytes);
  if (!manifest || !sharedCoreAccepted(*manifest, ManifestReader::CalibrationCheck)) return false;

  const Json* device = jsonMember(*manifest, key::kDevice);
  if (device == nullptr || !device->is_object()) return false;
  const Json* serial = jsonMember(*device, key::kDeviceSensorSerial);
  if (!isValidSensorSerial(serial)) return false;

  if (!filesListAccepted(*manifest)) return false;
  const auto identitySource = jsonString(*manifest, key::kIdentitySource);
  if (!identitySource || identitySource->empty()) return false;

  // A byte count is taken only as an exact whole number: a fractional or
  // out-of-range value is never converted.
  const auto recordedBytes = jsonUnsigned(jsonMember(*manifest, key::kImagePayloadBytes), UINT64_MAX);
  // The length is compared before the digest, so a payload of the wrong size is refused without
  // hashing it.
  if (!recordedBytes || *recordedBytes != payload.size()) return false;
  if (!stringEquals(*manifest, key::kImagePayloadSha256, lowercaseSHA256Hex(payload))) return false;

  if (sensorSerial != nullptr) *sensorSerial = serial->get<std::string>();
  return true;
}

std::optional<OstrelFinderManifestFacts> OstrelFinderManifestCandidate(Bytes manifestBytes, std::uint64_t cycleIndex,
                                                                       std::string_view cycleFolderName) {
  const auto manifest = parseManifest(manifestBytes);
  if (!manifest || !sharedCoreAccepted(*manifest, ManifestReader::Finder)) return std::nullopt;
  if (!cycleFolderMatches(*manifest, cycleIndex, cycleFolderName)) return std::nullopt;
  if (!filesListAccepted(*manifest)) return std::nullopt;

  // The payload itself is not at hand here, so only the form of its size and digest is judged.
  // Whoever opens the payload can compare it with the values returned in the facts.
  const Json* payloadBytes = jsonMember(*manifest, key::kImagePayloadBytes);
  const Json* payloadDigest = jsonMember(*manifest, key::kImagePayloadSha256);
  if (!isWholeNumberInRange(payloadBytes, 1, protocol::kImagePayloadByteLimit) ||
      !isLowercaseSHA256Hex(payloadDigest)) {
    return std::nullopt;
  }

  // The shared core has already refused a stored image that carries a capture time, so its
  // retrieval time is the one used to date it.
  const std::string_view timeKey = isStoredImageRetrieval(*manifest) ? key::kRetrievedAtUTC : key::kCapturedAtUTC;
  const auto timeText = jsonString(*manifest, timeKey);
  if (!timeText) return std::nullopt;
  const auto capturedAt = parseUTCTimestamp(*timeText);
  if (!capturedAt) return std::nullopt;

  OstrelFinderManifestFacts facts;
  facts.capturedAt = *capturedAt;
  // The range test above proved the value whole and between 1 and the payload limit, which keeps
  // this conversion in range; reading as double lets 1024.0 and 1024 both give 1024.
  facts.payloadBytes = static_cast<std::uint64_t>(payloadBytes->get<double>());
  facts.payloadSHA256 = payloadDigest->get<std::string>();
  // Taken over the raw bytes, not the parsed value, so a change of spacing alone gives another
  // digest.
  facts.manifestSHA256 = lowercaseSHA256Hex(manifestBytes);
  return facts;
}

}  // namespace ostrel
