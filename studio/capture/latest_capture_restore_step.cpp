/*
 * Rebuilds the latest capture in stages that fill one result: search, decode with presets,
 * calibration or a bare profile lookup, then orientation. Only a failed or empty search ends the
 * work early. A later failure leaves the fields already filled in place and replaces the error, so
 * callers must judge by the fields and not by the error alone.
 */
#include "studio/capture/latest_capture_restore_step.h"

#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/small_file.h"
#include "imaging/delivery/manifest_rules.h"
#include "imaging/display/window_presets.h"
#include "imaging/payload/image_decoder.h"
#include "protocol/evidence_names.h"
#include "studio/capture/capture_calibration_step.h"
#include "studio/capture/capture_orientation_document.h"

namespace ostrel::studio {
namespace {

// The one cycle folder of a stored-image download keeps its orientation
// record in the session folder above it.
constexpr std::string_view kStoredDownloadCycleFolder = "capture";

// Unread bytes and bytes that do not parse both give nothing. Any JSON value is accepted here; the
// caller turns one that is not an object into an empty object.
std::optional<Json> parseOrientation(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes) return std::nullopt;
  JSONReadLimits limits;
  limits.maxBytes = kOrientationDocumentReadLimit;
  limits.requireObject = false;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return parseStrictJSON(text, limits, nullptr);
}

}  // namespace

Json RestoredLatestCapture::signalStatistics() const {
  const Json* adaptive = jsonMember(presets, "adaptive");
  const Json* statistics = adaptive != nullptr ? jsonMember(*adaptive, "signalStatistics") : nullptr;
  return statistics != nullptr ? *statistics : Json();
}

Json latestCaptureOrientation(const std::filesystem::path& cycle) {
  std::optional<std::vector<std::uint8_t>> bytes =
      readSmallRegularFile(cycle / protocol::kDisplayOrientationFileName, kOrientationDocumentReadLimit);
  // The name decides, not just the missing file: session/capture falls back to session, while a
  // cycle folder with another name stops here. A record that was read but does not parse does not
  // fall back either.
  if (!bytes && cycle.filename() == kStoredDownloadCycleFolder) {
    bytes = readSmallRegularFile(cycle.parent_path() / protocol::kDisplayOrientationFileName,
                                 kOrientationDocumentReadLimit);
  }
  std::optional<Json> parsed = parseOrientation(bytes);
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

RestoredLatestCapture restoreLatestCapture(const LatestCaptureRestoreRequest& request) {
  RestoredLatestCapture restored;
  Error error;
  std::optional<OstrelLatestCaptureSearch> search = OstrelSearchLatestSuccessfulCapture(
      request.capturesFolder, &error, request.files != nullptr ? *request.files : systemFileOperations());
  if (!search) {
    restored.error = std::move(error);
    return restored;
  }
  // An empty search result is not a failure, so it returns with no capture and no error.
  if (!search->latest) return restored;
  restored.capture = std::move(search->latest);
  const OstrelRecentCaptureResult& capture = *restored.capture;

  auto payload = std::make_shared<const std::vector<std::uint8_t>>(capture.payloadData);
  std::shared_ptr<const OstrelDecodedImage> image = OstrelImageDecoder::decodePayload(*payload, &error);
  if (image) {
    // The image is stored only together with its presets. A null restored.image below therefore
    // means that either the decode or the presets failed, and both take the path without
    // calibration.
    if (std::optional<Json> presets = OstrelDisplayWindowPresets(image.get(), &error)) {
      restored.presets = std::move(*presets);
      restored.image = image;
    } else {
      restored.error = error;
    }
  } else {
    restored.error = error;
  }

  // The evidence is checked and the profile looked up even for a payload
  // that did not decode: a capture with its profile stays revealable.
  CaptureCalibrationRequest calibrationRequest;
  calibrationRequest.payload = payload;
  calibrationRequest.payloadFile = capture.payloadURL;
  calibrationRequest.image = restored.image;
  calibrationRequest.store = request.store;
  if (!restored.image) {
    // Only the manifest and the profile: no pixels to calibrate.
    std::string serial;
    // The manifest check must run first because it supplies the serial for the lookup. If it
    // refuses, or there is no store, the profile stays null and the earlier decode or preset error
    // is kept.
    if (OstrelStudioManifestAllowsExperimentalCalibration(capture.payloadURL, *payload, &serial) && request.store) {
      Error profileError;
      restored.profile = request.store->profileForSensorSerial(serial, &profileError);
      if (!restored.profile) restored.error = std::move(profileError);
    }
  } else {
    CapturedCalibration calibration = calibrateCapture(calibrationRequest);
    restored.profile = std::move(calibration.profile);
    restored.result = std::move(calibration.result);
    restored.window = std::move(calibration.window);
    // Assigned only when set, so a calibration without an error does not clear one already
    // recorded.
    if (calibration.error) restored.error = std::move(calibration.error);
  }

  // Read whatever the decode and calibration gave, so a capture that cannot be rendered still
  // carries its orientation.
  restored.orientation = latestCaptureOrientation(capture.captureURL);
  return restored;
}

}  // namespace ostrel::studio
