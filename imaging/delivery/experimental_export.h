#pragma once

// A calibrated image leaves the program only with its provenance: the export
// preparation verifies a calibration result against the raw pixels and the
// saved payload it claims to come from, and freezes the calibrated pixels with
// a provenance record; the writer puts both into a new private folder.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/digest.h"
#include "common/error.h"
#include "common/file_operations.h"
#include "common/json.h"
#include "imaging/calibration/experimental_calibration.h"

namespace ostrel {

inline constexpr std::string_view OstrelExperimentalExportErrorDomain = "OstrelExperimentalExportErrorDomain";

enum class OstrelExperimentalExportErrorCode : int {
  InvalidInput = 1,  // no usable result or snapshot, or one that does not match its sources
  Destination = 2,
  Encoding = 3,
  Writing = 4,
};

template <>
struct ErrorDomainOf<OstrelExperimentalExportErrorCode> {
  static constexpr std::string_view name = OstrelExperimentalExportErrorDomain;
};

inline constexpr std::size_t kProvenanceByteLimit = 16'384;

// Calibrated pixels (950 x 1350, u16 little-endian, sensor-native) and their
// provenance record as parsed back from its own JSON text. Immutable.
class OstrelExperimentalExportSnapshot final {
 public:
  OstrelExperimentalExportSnapshot(std::vector<std::uint8_t> calibratedPixels, Json provenance)
      : calibratedPixels_(std::move(calibratedPixels)), provenance_(std::move(provenance)) {}

  const std::vector<std::uint8_t>& calibratedPixels() const { return calibratedPixels_; }
  const Json& provenance() const { return provenance_; }

 private:
  std::vector<std::uint8_t> calibratedPixels_;
  Json provenance_;
};

// Verifies `result` against `rawPixels` (the decoded raster that was
// calibrated, 2,565,000 bytes) and `payload` (the saved image payload,
// 12..3,547,800 bytes) and builds the snapshot. Touches no file.
[[nodiscard]] std::shared_ptr<const OstrelExperimentalExportSnapshot> OstrelPrepareExperimentalExport(
    const OstrelExperimentalCalibrationResult* result, Bytes rawPixels, Bytes payload, Error* error);

// Writes "ostrel-experimental-<uuid>/" with "calibrated-unenhanced-experimental.tif"
// and "provenance.json" under `destination` and returns the new folder's
// path. On a failure after the folder exists, `partialPath` (optional)
// receives the folder; nothing is removed.
[[nodiscard]] std::optional<std::filesystem::path> OstrelWriteExperimentalExport(
    const OstrelExperimentalExportSnapshot* snapshot, const std::filesystem::path& destination, Error* error,
    std::filesystem::path* partialPath = nullptr, FileOperations& files = systemFileOperations());

}  // namespace ostrel
