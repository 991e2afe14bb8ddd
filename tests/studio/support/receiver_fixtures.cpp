/*
 * Builds JSON records from option structs, taking keys and fixed words from the protocol headers.
 * Journal records share a common head from linkRecord() and become file text through jsonLines().
 * Capture records start from captureFinishedFields(), and the variants either change its options
 * beforehand or edit the returned fields afterwards. Such fields become a full record or a printed
 * line only when passed to progressRecord() or progressLine().
 */
#include "tests/studio/support/receiver_fixtures.h"

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "protocol/approved_link_pair.h"
#include "protocol/evidence_names.h"
#include "protocol/identity_document.h"
#include "protocol/link_journal.h"
#include "protocol/manifest_keys.h"
#include "protocol/operations.h"
#include "protocol/outcomes.h"
#include "protocol/progress_events.h"

namespace ostrel::studio::testing {
namespace {

namespace manifest = protocol::manifest;
namespace journal = protocol::link_journal;

// The head that every journal record starts with. The timestamp is the same fixed one throughout,
// so only the sequence number tells the order of the records.
Json linkRecord(std::uint64_t sequence, const LinkJournalOptions& options, std::string_view event) {
  return Json{{journal::key::kSequence, sequence},
              {journal::key::kTimestampUTC, kFixtureTimestampUTC},
              {journal::key::kSensorSerial, options.pair.sensorSerial},
              {journal::key::kEvent, event}};
}

// An index for which no token can be made gives an empty string here, not an error.
std::string directoryToken(std::uint64_t captureIndex) {
  return OstrelContinuousDirectoryToken(protocol::kFirstCycleFolderName, captureIndex).value_or("");
}

}  // namespace

Json identityDocument(const IdentityDocumentOptions& options) {
  return protocol::makeIdentityDocument(options.sensorSerial, options.usbSerial, options.capturedAtUTC);
}

protocol::LinkPair approvedLinkPair() { return protocol::approvedLinkPair(); }

// Sequence numbers are written out by hand and run from 0 to 5, with 6 for a cancelled run. A
// record inserted in the middle means renumbering those after it.
std::vector<Json> linkJournalRecords(const LinkJournalOptions& options) {
  namespace result = journal::result_key;
  std::vector<Json> records;
  Json started = linkRecord(0, options, journal::event::kInitializationStarted);
  started[journal::key::kExpectedIdentity] =
      protocol::expectedLinkIdentity(options.pair, options.dockRegistryEntryID, options.sensorRegistryEntryID);
  started[journal::key::kEstablishesReady] = false;
  started[journal::key::kFirmwareCalibrationEraseExposureCommandsPermitted] = false;
  records.push_back(std::move(started));

  Json identity = linkRecord(1, options, journal::event::kInitialIdentity);
  // The serial comes from the same pair as the expected identity in record 0, so the two agree
  // whatever pair a test sets.
  identity[journal::key::kIdentity] = Json{{"sensorSerial", options.pair.sensorSerial}};
  records.push_back(std::move(identity));
  // These three carry the common head alone, with no details of the command or its exchange.
  records.push_back(linkRecord(2, options, journal::event::kCommandIntention));
  records.push_back(linkRecord(3, options, journal::event::kIO));
  records.push_back(linkRecord(4, options, journal::event::kCommandValidated));

  Json finished = linkRecord(5, options, journal::event::kInitializationFinished);
  // Several flags follow from two options. With successful=false and alreadyMatched=false,
  // accepted and acknowledged are false, while mutations attempted and partial pairing possible
  // are true. The failure text and the dock readback are not derived: a test that sets only
  // successful=false still gets failure "none" and readback "matched", so it has to set those
  // itself.
  finished[journal::key::kResult] = Json{{result::kOperation, protocol::operation::kLinkInitialization},
                                         {result::kSchemaVersion, journal::kResultSchemaVersion},
                                         {result::kSuccessful, options.successful},
                                         {result::kInitializationAccepted, options.successful},
                                         {result::kAlreadyMatched, options.alreadyMatched},
                                         {result::kPairingCommandsAcknowledged, options.successful},
                                         {result::kMutationsAttempted, !options.alreadyMatched},
                                         {result::kDockPeerReadback, options.dockPeerReadback},
                                         {result::kSensorPeerReadbackVerified, options.successful},
                                         {result::kPartialPairingPossible, !options.successful},
                                         {result::kEstablishesReady, false},
                                         {result::kFailure, options.failure}};
  records.push_back(std::move(finished));
  // Cancellation comes after the finished record and leaves its result as it was, so a cancelled
  // run can still report success.
  if (options.cancelled) records.push_back(linkRecord(6, options, journal::event::kInitializationCancelled));
  return records;
}

std::string jsonLines(const std::vector<Json>& records) {
  std::string text;
  // A record that cannot be serialized leaves an empty line, so the line count still equals the
  // record count.
  for (const Json& record : records) text += serializeJSON(record, nullptr).value_or("") + "\n";
  return text;
}

// Encodes the record and parses the text back, so the caller gets what survives the encoder and
// not the fields it passed in. A refusal by the encoder and a text that fails the strict parse
// both give null.
Json progressRecord(std::string_view event, const Json& fields, std::string_view timestampUTC) {
  const std::optional<std::string> encoded = protocol::encodeProgressRecord(event, &fields, std::string(timestampUTC));
  if (!encoded) return Json();
  return parseStrictJSON(*encoded, JSONReadLimits{}, nullptr).value_or(Json());
}

// Gives an empty string when no line can be made, so a test that feeds the result onward would
// send nothing at all.
std::string progressLine(std::string_view event, const Json& fields, std::string_view timestampUTC) {
  return protocol::makeProgressLine(event, &fields, std::string(timestampUTC)).value_or("");
}

// Number and directory token come from the same index, so they cannot disagree within a record.
Json cycleRecordFields(std::uint64_t captureIndex) {
  return Json{{manifest::kCaptureIndex, captureIndex}, {manifest::kCaptureDirectory, directoryToken(captureIndex)}};
}

// Copies the options as they are, without checking them against each other. A test that sets
// successful=false keeps the outcome "complete" and the default byte counts unless it changes
// those too.
Json captureFinishedFields(const CaptureFinishedOptions& options) {
  Json fields = cycleRecordFields(options.captureIndex);
  fields[manifest::kOutcome] = options.outcome;
  fields[manifest::kSuccessful] = options.successful;
  fields[manifest::kPayloadStructureComplete] = options.payloadStructureComplete;
  fields[manifest::kTerminalSeen] = options.terminalSeen;
  fields[manifest::kEvidencePersisted] = options.evidencePersisted;
  fields[manifest::kIndependentFailureDetected] = options.independentFailureDetected;
  fields[manifest::kExposureOrImageObserved] = options.exposureOrImageObserved;
  fields[manifest::kEndpointStreamBytes] = options.endpointStreamBytes;
  fields[manifest::kImagePayloadBytes] = options.imagePayloadBytes;
  fields[manifest::kDataFrameCount] = options.dataFrameCount;
  return fields;
}

// Evidence stays persisted and no independent failure is set, because those two options keep their
// defaults. That is what separates this record from the lease failure below, apart from outcome
// and reason.
Json redockedCaptureFinishedFields(std::uint64_t captureIndex) {
  CaptureFinishedOptions options;
  options.captureIndex = captureIndex;
  options.outcome = std::string(protocol::outcome::kRedocked);
  options.successful = false;
  options.payloadStructureComplete = false;
  options.terminalSeen = false;
  options.exposureOrImageObserved = false;
  options.endpointStreamBytes = 0;
  options.imagePayloadBytes = 0;
  options.dataFrameCount = 0;
  return captureFinishedFields(options);
}

// The capture index stays at its default of 1. The reason is written as given, so a test can also
// pass a word outside the two known ones.
Json leaseFailureCaptureFinishedFields(std::string_view reason) {
  CaptureFinishedOptions options;
  options.outcome = std::string(protocol::outcome::kFailed);
  options.successful = false;
  options.payloadStructureComplete = false;
  options.terminalSeen = false;
  options.evidencePersisted = false;
  options.independentFailureDetected = true;
  options.exposureOrImageObserved = false;
  options.endpointStreamBytes = 0;
  options.imagePayloadBytes = 0;
  options.dataFrameCount = 0;
  Json fields = captureFinishedFields(options);
  // Added after the build because the options have no member for it; other capture records
  // therefore lack this key.
  fields[protocol::progress_key::kReason] = reason;
  return fields;
}

// Begins with the default successful capture, so its outcome, byte counts and frame count carry
// over from CaptureFinishedOptions. A change to those defaults changes this record as well.
Json storedImageCaptureFinishedFields() {
  Json fields = captureFinishedFields();
  // A stored image belongs to no cycle, so both cycle keys are taken out rather than set to null
  // or zero.
  fields.erase(std::string(manifest::kCaptureIndex));
  fields.erase(std::string(manifest::kCaptureDirectory));
  fields[manifest::kAcquisitionSource] = protocol::value::kAcquisitionSourceSensorMemory;
  fields[manifest::kStoredImageTransport] = protocol::value::kTransportDockedUSB;
  fields[manifest::kStoredImageRequestAttempted] = true;
  fields[manifest::kStoredImageRequestSent] = true;
  fields[manifest::kUnexpectedExposureObserved] = false;
  fields[manifest::kAcceptanceEvidence] = protocol::value::kAcceptanceTransportWriteAndCompletePayload;
  return fields;
}

}  // namespace ostrel::studio::testing
