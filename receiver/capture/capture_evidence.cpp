/*
 * Turns a cycle's gathered facts into the JSON manifest, adding the build revision and the
 * system's name and release itself. The builder starts from a base object that fits a one-shot
 * capture, then layers the run-context keys over it and the stored-image changes last. It only
 * reads the facts and writes no file, so every fact must be final before the call.
 */
#include "receiver/capture/capture_evidence.h"

#include <sys/utsname.h>

namespace ostrel {

#ifndef OSTREL_BUILD_REVISION
#define OSTREL_BUILD_REVISION "unknown"
#endif

std::string OstrelCaptureBuildRevision() { return OSTREL_BUILD_REVISION; }

std::string OstrelCaptureOperatingSystemVersion() {
  struct utsname name {};
  // A failed uname still yields a usable text, so the manifest always has its operatingSystem key.
  if (::uname(&name) != 0) return "Linux";
  return std::string(name.sysname) + " " + name.release;
}

// The value is truncated to an integer and compared with the original: 30.0 gives 30 and matches,
// so the integer is written, while 0.5 gives 0 and stays a double. The value must be finite and
// fit a long long, because the cast is undefined outside that range.
Json OstrelCaptureSecondsValue(double seconds) {
  const double whole = static_cast<double>(static_cast<long long>(seconds));
  return whole == seconds ? Json(static_cast<long long>(seconds)) : Json(seconds);
}

Json OstrelBuildCaptureManifest(const OstrelCaptureManifestFacts& f) {
  // A host wait of exactly 0 means no limit and reads "indefinite". The two error flags are
  // written as 1 or 0, unlike the other flags, which are JSON booleans.
  Json manifest = {
      {"schemaVersion", 1},
      {"operation", "native-macos-wireless-image-capture"},
      {"capturedAtUTC", f.capturedAtUTC},
      {"toolVersion", "0.2.0"},
      {"buildRevision", OstrelCaptureBuildRevision()},
      {"operatingSystem", OstrelCaptureOperatingSystemVersion()},
      {"hostWaitMode", f.hostWaitSeconds == 0 ? "indefinite" : "finite"},
      {"hostWaitTimeoutSeconds", OstrelCaptureSecondsValue(f.hostWaitSeconds)},
      {"transferStallTimeoutSeconds", OstrelCaptureSecondsValue(f.transferStallSeconds)},
      {"eventJournalBytes", f.eventJournalBytes},
      {"eventCount", f.eventCount},
      {"exposureOrImageObserved", f.exposureOrImageObserved},
      {"endpointStreamSha256", f.endpointStreamSha256},
      {"imagePayloadSha256", f.imagePayloadSha256},
      {"outcome", f.outcome},
      {"cancelled", f.cancelled},
      {"evidencePersisted", f.evidencePersisted},
      {"independentFailureDetected", f.independentFailureDetected},
      {"outboundCancellationCommandSent", false},
      {"device",
       {{"sensorSerial", f.sensorSerial}, {"sensorUSBSerial", f.sensorUSBSerial}, {"dockUSBSerial", f.dockUSBSerial}}},
      {"identitySource", f.identitySource},
      {"interfaceNumber", 5},
      {"alternateSetting", 1},
      {"imageEndpoint", "0x82"},
      {"endpointStreamBytes", f.endpointStreamBytes},
      {"imagePayloadBytes", f.imagePayloadBytes},
      {"dataFrameCount", f.dataFrameCount},
      {"payloadStructureComplete", f.payloadStructureComplete},
      {"payloadGraceSatisfied", f.payloadGraceSatisfied},
      {"terminalSeen", f.terminalSeen},
      {"transportEndState", f.transportEndState},
      {"usbReadCount", f.usbReadCount},
      {"usbReadDiagnostics", f.usbReadDiagnostics},
      {"commandEndpointReadDiagnostics", f.commandEndpointReadDiagnostics},
      {"bluetoothScanCommandSent", f.bluetoothScanCommandSent},
      {"bluetoothScanAttemptCount", f.bluetoothScanAttemptCount},
      {"exposureTriggerCommandSent", false},
      {"firmwareUpdateCommandSent", false},
      {"resetPairEraseCommandsSent", false},
      {"cleanupCommand0x06Sent", f.cleanupCommand0x06Sent},
      {"completionTrialSingleCapture", f.completionTrialSingleCapture},
      {"completionRetryAttemptClaimed", f.completionRetryAttemptClaimed},
      {"completionRetryCommandAttempted", f.completionRetryCommandAttempted},
      {"completionRetryVendorSemanticsVerified", false},
      {"sensorErrorDetected", f.sensorErrorDetected ? 1 : 0},
      {"commandChannelErrorDetected", f.commandChannelErrorDetected ? 1 : 0},
      {"files", f.files},
  };
  // The presence of locationFields is what counts: even an empty object adds the passive-reception
  // flag and both registry IDs.
  if (f.locationFields) {
    for (const auto& [key, value] : f.locationFields->items()) manifest[key] = value;
    manifest["continuousPassiveReception"] = true;
    manifest["dockRegistryEntryID"] = f.dockRegistryEntryID;
    manifest["sensorRegistryEntryID"] = f.sensorRegistryEntryID;
  }
  // Must follow the location block, because a stored-image run with location fields gets
  // continuousPassiveReception true there and needs it set back to false here.
  if (f.storedImage) {
    const OstrelStoredImageManifestFacts& stored = *f.storedImage;
    manifest.erase("capturedAtUTC");
    manifest["acquisitionSource"] = "sensor-memory-retrieval";
    manifest["originalCaptureTimeKnown"] = false;
    manifest["retrievalFinishedAtUTC"] = stored.retrievalFinishedAtUTC;
    // The finish time is written for every stored-image run, and repeated under this key only when
    // the image was retrieved.
    if (stored.retrieved) manifest["retrievedAtUTC"] = stored.retrievalFinishedAtUTC;
    if (stored.retrievalRequestedAtUTC) manifest["retrievalRequestedAtUTC"] = *stored.retrievalRequestedAtUTC;
    manifest["storedImageRequestSent"] = stored.requestSent;
    manifest["storedImageRequestAccepted"] = stored.requestAccepted;
    manifest["unexpectedExposureObserved"] = stored.unexpectedExposureObserved;
    manifest["continuousPassiveReception"] = false;
  }
  return manifest;
}

}  // namespace ostrel
