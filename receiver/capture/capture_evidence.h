#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace ostrel {

// A stored-image run's additions to its manifest (which then has no
// "capturedAtUTC": a retrieved image's exposure time is unknown).
struct OstrelStoredImageManifestFacts {
  std::string retrievalFinishedAtUTC;
  bool retrieved = false;  // the status after the journal step is 0: "retrievedAtUTC" is written
  std::optional<std::string> retrievalRequestedAtUTC;
  bool requestSent = false;
  bool requestAccepted = false;
  bool unexpectedExposureObserved = false;
};

// Everything a cycle's manifest ("manifest.json") states, gathered once the
// evidence files and the journal are settled.
struct OstrelCaptureManifestFacts {
  std::string capturedAtUTC;
  double hostWaitSeconds = 0;
  double transferStallSeconds = 30;
  std::uint64_t eventJournalBytes = 0;
  std::uint64_t eventCount = 0;
  bool exposureOrImageObserved = false;
  std::string endpointStreamSha256;
  std::string imagePayloadSha256;
  std::string outcome;  // after the persistence and cancellation overrides
  bool cancelled = false;
  bool evidencePersisted = false;
  bool independentFailureDetected = false;
  std::string sensorSerial;
  std::string sensorUSBSerial;
  std::string dockUSBSerial;  // "unavailable" when unknown
  std::string identitySource;
  std::uint64_t endpointStreamBytes = 0;
  std::uint64_t imagePayloadBytes = 0;
  std::uint64_t dataFrameCount = 0;
  bool payloadStructureComplete = false;
  bool payloadGraceSatisfied = false;
  bool terminalSeen = false;
  std::string transportEndState;
  std::uint64_t usbReadCount = 0;
  Json usbReadDiagnostics = Json::object();
  Json commandEndpointReadDiagnostics = Json::object();
  bool bluetoothScanCommandSent = false;
  std::uint64_t bluetoothScanAttemptCount = 0;
  bool cleanupCommand0x06Sent = false;
  bool completionTrialSingleCapture = false;
  bool completionRetryAttemptClaimed = false;
  bool completionRetryCommandAttempted = false;
  bool sensorErrorDetected = false;
  bool commandChannelErrorDetected = false;
  std::vector<std::string> files;  // written evidence files, in order, without "manifest.json"
  // A continuous run's additions; absent in a one-shot capture.
  std::optional<Json> locationFields;  // {"captureIndex", "captureDirectory"}
  std::uint64_t dockRegistryEntryID = 0;
  std::uint64_t sensorRegistryEntryID = 0;
  std::optional<OstrelStoredImageManifestFacts> storedImage;
};

// The wireless capture manifest: 47 keys, plus five in a continuous run, with
// the stored-image changes in a stored-image run.
Json OstrelBuildCaptureManifest(const OstrelCaptureManifestFacts& facts);

// Seconds as JSON: whole values as integers ("30", not "30.0").
Json OstrelCaptureSecondsValue(double seconds);

// The build's source revision and the operating system's version text.
std::string OstrelCaptureBuildRevision();
std::string OstrelCaptureOperatingSystemVersion();

}  // namespace ostrel
