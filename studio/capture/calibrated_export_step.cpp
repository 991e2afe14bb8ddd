/*
 * Prepares a calibrated export and then writes it, in two calls linked only by the snapshot.
 * Preparation returns an empty result when an input is missing, the payload is unreadable or the
 * manifest does not fit. The second call takes the snapshot by reference, so `snapshot` must be
 * checked for null first.
 */
#include "studio/capture/calibrated_export_step.h"

#include <string>
#include <vector>

#include "common/small_file.h"
#include "imaging/delivery/manifest_rules.h"

namespace ostrel::studio {

PreparedCalibratedExport prepareCalibratedExportStep(const CalibratedExportJob& job) {
  PreparedCalibratedExport prepared;
  if (!job.payloadURL || !job.result || !job.decoded) return prepared;
  const std::optional<std::vector<std::uint8_t>> payload =
      readSmallRegularFile(*job.payloadURL, kExportPayloadReadLimit);
  if (!payload) return prepared;
  std::string serial;
  // Permission alone is not enough: the manifest's serial must equal the result's, or a
  // calibration could be exported with another sensor's payload.
  if (!OstrelStudioManifestAllowsExperimentalCalibration(*job.payloadURL, *payload, &serial) ||
      serial != job.result->sensorSerial) {
    return prepared;
  }
  Error error;
  prepared.snapshot = OstrelPrepareExperimentalExport(job.result.get(), job.decoded->pixelData(), *payload, &error);
  if (!prepared.snapshot) prepared.failure = error.description();
  return prepared;
}

CalibratedExportOutcome runCalibratedExportStep(const OstrelExperimentalExportSnapshot& snapshot,
                                                const std::filesystem::path& destination, FileOperations& files) {
  CalibratedExportOutcome outcome;
  Error error;
  outcome.folder = OstrelWriteExperimentalExport(&snapshot, destination, &error, nullptr, files);
  if (!outcome.folder) outcome.error = std::move(error);
  return outcome;
}

}  // namespace ostrel::studio
