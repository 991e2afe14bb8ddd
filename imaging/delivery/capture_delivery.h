#pragma once

// The private archive of one capture: a new folder "ostrel-<uuid>" holding the
// calibrated unenhanced 16-bit master, the 8-bit display preview exactly as
// shown and "presentation.json" recording both. Never overwritten or reused.

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/digest.h"
#include "common/error.h"
#include "common/file_operations.h"
#include "common/json.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/payload/decoded_image.h"

namespace ostrel {

inline constexpr std::string_view OstrelCaptureDeliveryErrorDomain = "OstrelCaptureDeliveryErrorDomain";

enum class OstrelCaptureDeliveryErrorCode : int {
  InvalidInput = 1,
  Destination = 2,
  Encoding = 3,
  Writing = 4,
  CompletionUnconfirmed = 5,
};

template <>
struct ErrorDomainOf<OstrelCaptureDeliveryErrorCode> {
  static constexpr std::string_view name = OstrelCaptureDeliveryErrorDomain;
};

inline constexpr std::string_view kDeliveryFolderPrefix = "ostrel-";

// Archives a calibrated capture in `destination` (after the export
// preparation re-verifies `result` against `rawPixels` and `payload`, whose
// errors are returned unchanged) and returns the new folder's path. On a
// failure after the folder exists, `partialPath` (optional) receives it.
[[nodiscard]] std::optional<std::filesystem::path> OstrelDeliverCalibratedCapture(
    const OstrelExperimentalCalibrationResult* result, Bytes rawPixels, Bytes payload,
    const OstrelDisplaySnapshot& snapshot, const Json& recipe, const std::filesystem::path& destination, Error* error,
    std::filesystem::path* partialPath = nullptr, FileOperations& files = systemFileOperations());

// The uncalibrated variant ("original-uncalibrated.tif", record version 1).
// Neither program calls it.
[[nodiscard]] std::optional<std::filesystem::path> OstrelDeliverCapture(
    const OstrelDecodedImage& image, const OstrelDisplaySnapshot& snapshot, const Json& recipe,
    const std::filesystem::path& destination, Error* error, std::filesystem::path* partialPath = nullptr,
    FileOperations& files = systemFileOperations());

}  // namespace ostrel
