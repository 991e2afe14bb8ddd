/*
 * Calibrates a decoded capture and explains the outcome. calibrateCapture() passes through
 * manifest, profile, calibration and window in that order and returns at the first of the earlier
 * stages that fails, leaving the later fields unset. The reason, detail and journal methods work
 * out what happened from which fields are filled, so a new early return must leave a combination
 * they read correctly.
 */
#include "studio/capture/capture_calibration_step.h"

#include <algorithm>

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/calibration_store.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/delivery/manifest_rules.h"
#include "imaging/payload/decoded_image.h"
#include "studio/capture/calibrated_percentile_window.h"
#include "studio/journal/application_error_summary.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kManifestRejected = "manifest_rejected";
constexpr std::string_view kProfileUnavailable = "profile_unavailable";
constexpr std::string_view kCalibrationRejected = "calibration_rejected";

constexpr std::string_view kManifestRejectedDetail =
    "Requires a complete same-folder native manifest, matching payload hash, supported sensor identity, and that "
    "sensor's pinned private QCF.";
constexpr std::string_view kCalibrationFailedDetail = "Calibration failed; original sensor data remains preserved.";
constexpr std::string_view kNoProfileDetail = "No matching sensor calibration profile is installed.";

// Without a store this returns null and leaves `into` untouched, which later reads as an
// unavailable profile, not a rejected one.
std::shared_ptr<const OstrelCalibrationProfile> profileFromStore(const CaptureCalibrationRequest& request,
                                                                 const std::string& serial, CapturedCalibration& into) {
  if (!request.store) return nullptr;
  Error error;
  OstrelCalibrationProfile::Pointer profile = request.store->profileForSensorSerial(serial, &error);
  if (!profile) {
    // NoFile means only that nothing is installed for this serial; another error means a profile
    // was refused, which failureReason() reports as a rejected calibration.
    into.profileRejected = !error.is(OstrelCalibrationStoreErrorCode::NoFile);
    into.error = std::move(error);
  }
  return profile;
}

}  // namespace

// Tests the stages in the order they run. A result without a window still counts as a failure:
// `profile` is set, so the reason is "calibration_rejected".
std::string_view CapturedCalibration::failureReason() const {
  if (succeeded()) return {};
  if (!manifestAllowed) return kManifestRejected;
  if (profile) return kCalibrationRejected;
  return profileRejected ? kCalibrationRejected : kProfileUnavailable;
}

// A manifest refusal comes first because it leaves no error value. After that an error's own
// description wins, and the fixed texts cover a missing error or an empty description.
std::string CapturedCalibration::failureDetail() const {
  if (!manifestAllowed) return std::string(kManifestRejectedDetail);
  if (error && !error->description().empty()) return error->description();
  return std::string(profile ? kCalibrationFailedDetail : kNoProfileDetail);
}

// The duration is clamped, so -0.2 seconds is recorded as 0. Success fields are read from
// `result`, which succeeded() guarantees is not null.
Json CapturedCalibration::journalFields(const Json& rawMedian, double durationSeconds,
                                        const std::string& payloadSHA256) const {
  Json fields{
      {"rawMedian", rawMedian}, {"durationSeconds", std::max(0.0, durationSeconds)}, {"payloadSHA256", payloadSHA256}};
  if (succeeded()) {
    fields["sensorSerial"] = manifestSerial;
    fields["calibratedPreRepairMedian"] = result->preRepairMedian;
    fields["temperatureCelsius"] = result->effectiveTemperatureC;
    fields["qcfSHA256"] = result->qcfSHA256;
    fields["calibratedSHA256"] = result->calibratedSHA256;
    fields["algorithm"] = result->algorithmIdentifier;
    fields["interpolationColumnCount"] = result->interpolationColumnCount;
    return fields;
  }
  // The serial may be unknown on failure, and is then left out instead of being recorded as an
  // empty string.
  if (!manifestSerial.empty()) fields["sensorSerial"] = manifestSerial;
  fields["reason"] = failureReason();
  fields["error"] = OstrelApplicationErrorSummary(error ? &*error : nullptr);
  return fields;
}

CapturedCalibration calibrateCapture(const CaptureCalibrationRequest& request) {
  CapturedCalibration calibration;
  // Missing input leaves `manifestAllowed` false, so it is reported as "manifest_rejected".
  if (!request.payload || !request.image) return calibration;
  calibration.manifestAllowed = OstrelStudioManifestAllowsExperimentalCalibration(request.payloadFile, *request.payload,
                                                                                  &calibration.manifestSerial);
  if (!calibration.manifestAllowed) return calibration;

  if (request.deliveryPending) {
    // Without an error value: the held profile is simply not this sensor's.
    if (request.heldProfile && request.heldProfile->sensorSerial() == calibration.manifestSerial) {
      calibration.profile = request.heldProfile;
    }
  } else {
    calibration.profile = profileFromStore(request, calibration.manifestSerial, calibration);
  }
  if (!calibration.profile) return calibration;

  Error error;
  calibration.result = OstrelExperimentalCalibration::resultForRawPixels(request.image->pixelData(), *request.payload,
                                                                         *calibration.profile, &error);
  if (!calibration.result) {
    calibration.error = std::move(error);
    return calibration;
  }
  // A raster with every sample on a rail has no window; `result` is then kept but succeeded()
  // stays false.
  if (std::optional<Json> window = calibratedPercentileWindow(calibration.result->calibratedPixels)) {
    calibration.window = std::move(*window);
  }
  return calibration;
}

}  // namespace ostrel::studio
