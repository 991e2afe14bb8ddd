#pragma once

// Builders of what ostrelctl leaves for the studio to read (identity
// documents, link-initialization journals) and of the progress records it
// prints (cycle records and capture_finished), written with the words of
// protocol/ so that a fixture can only say what the receiver can say. Each
// builder gives a valid record by default; tests change one field to make the
// case they need.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "protocol/receiver_command_line.h"

namespace ostrel::studio::testing {

inline constexpr std::string_view kFixtureTimestampUTC = "2026-12-17T09:14:03Z";

// --- Identity document ------------------------------------------------------

struct IdentityDocumentOptions {
  std::string sensorSerial = "S0000001";
  std::string usbSerial = "OSTSENSOR001";
  std::string capturedAtUTC = std::string(kFixtureTimestampUTC);
};
Json identityDocument(const IdentityDocumentOptions& options = {});

// --- Link-initialization journal ----------------------------------------------

// The approved pair of this build (its build settings), as the command line
// of link-initialize carries it.
protocol::LinkPair approvedLinkPair();

struct LinkJournalOptions {
  protocol::LinkPair pair = approvedLinkPair();
  std::uint64_t dockRegistryEntryID = 4101;
  std::uint64_t sensorRegistryEntryID = 4102;
  bool successful = true;
  bool alreadyMatched = false;
  std::string dockPeerReadback = "matched";
  std::string failure = "none";
  // A run stopped by a signal appends "link_initialization_cancelled".
  bool cancelled = false;
};

// The journal's records in order: "link_initialization_started", the initial
// identity, one command intention with its exchange and validation, and
// "link_initialization_finished" with its result.
std::vector<Json> linkJournalRecords(const LinkJournalOptions& options = {});
// The records as the file holds them: compact sorted lines, each ended by a
// line feed.
std::string jsonLines(const std::vector<Json>& records);

// --- Progress records -----------------------------------------------------------

// The record of `event` with `fields` as the receiver's progress filter
// writes it (so a key the receiver cannot print is not there), or a null
// value when the filter refuses it.
Json progressRecord(std::string_view event, const Json& fields, std::string_view timestampUTC = kFixtureTimestampUTC);
// The whole progress line: marker, record and line feed.
std::string progressLine(std::string_view event, const Json& fields,
                         std::string_view timestampUTC = kFixtureTimestampUTC);

// "cycle_waiting" or "cycle_ready" for cycle `captureIndex` (1 to 1024).
Json cycleRecordFields(std::uint64_t captureIndex);

// The fields of capture_finished for cycle `captureIndex` of a continuous
// run: a successful complete capture by default.
struct CaptureFinishedOptions {
  std::uint64_t captureIndex = 1;
  std::string outcome = "complete";
  bool successful = true;
  bool payloadStructureComplete = true;
  bool terminalSeen = true;
  bool evidencePersisted = true;
  bool independentFailureDetected = false;
  bool exposureOrImageObserved = true;
  std::uint64_t endpointStreamBytes = 3'100'000;
  std::uint64_t imagePayloadBytes = 3'000'000;
  std::uint64_t dataFrameCount = 12'300;
};
Json captureFinishedFields(const CaptureFinishedOptions& options = {});
// A cycle left empty when the sensor went back to the dock.
Json redockedCaptureFinishedFields(std::uint64_t captureIndex);
// The record the receiver prints before exiting 75 or 73 when it could not
// take the lease: "reason" "receiver_busy" or "receiver_guard_failed".
Json leaseFailureCaptureFinishedFields(std::string_view reason);
// A successful docked download of the image in the sensor's memory.
Json storedImageCaptureFinishedFields();

}  // namespace ostrel::studio::testing
