#pragma once

// The background halves of the calibrated export: the unenhanced calibrated
// 16-bit master with its provenance, in a new folder of the operator's
// choosing. The first half reads the saved payload, holds it against its
// manifest and the calibration result and freezes the export; the second
// writes it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/file_operations.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/payload/decoded_image.h"

namespace ostrel::studio {

// The most of a payload file the export reads.
inline constexpr std::size_t kExportPayloadReadLimit = 16'777'216;

struct CalibratedExportJob {
  std::shared_ptr<const OstrelExperimentalCalibrationResult> result;
  std::shared_ptr<const OstrelDecodedImage> decoded;
  std::optional<std::filesystem::path> payloadURL;
};

struct PreparedCalibratedExport {
  std::shared_ptr<const OstrelExperimentalExportSnapshot> snapshot;  // null when refused
  // The preparation's own description of a refusal; empty when the payload
  // could not be read or its manifest refused it.
  std::string failure;
};

// Reads the payload, requires its manifest to allow calibration and to name
// the result's sensor, then prepares the export.
[[nodiscard]] PreparedCalibratedExport prepareCalibratedExportStep(const CalibratedExportJob& job);

struct CalibratedExportOutcome {
  std::optional<std::filesystem::path> folder;  // the new export folder
  std::optional<Error> error;                   // set exactly when no folder was finished
};

[[nodiscard]] CalibratedExportOutcome runCalibratedExportStep(const OstrelExperimentalExportSnapshot& snapshot,
                                                              const std::filesystem::path& destination,
                                                              FileOperations& files = systemFileOperations());

}  // namespace ostrel::studio
