#pragma once

// Exactly one finished image per capture in the operator's capture folder:
// archived privately first, then written and synchronised under a staging
// name on the capture folder's volume and moved into place by one exclusive
// rename (or linked from an unnamed temporary file, or, where the file system
// has none, renamed from a hidden staging name without an image extension),
// so a watcher never sees a partial file and nothing there is ever replaced.

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/digest.h"
#include "common/error.h"
#include "common/file_operations.h"
#include "common/json.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/delivery/capture_delivery.h"
#include "imaging/delivery/display_snapshot.h"

namespace ostrel {

// 0 JPEG, 1 TIFF, 2 PNG. Callers pass the raw number: anything else is
// refused before any folder is opened.
enum class OstrelDeliveryImageFormat : int { JPEG = 0, TIFF = 1, PNG = 2 };

// The file extension of a format ("jpg", "tif", "png"), or empty.
[[nodiscard]] std::string_view OstrelDeliveryImageFormatExtension(int format);

// Archives the capture in a new "ostrel-<uuid>" folder of `archiveFolder`,
// keeps a private copy of the encoded image, publishes it into
// `captureFolder` as "ostrel-<uuid>.<ext>" and returns the published file's
// path. On failure `partialPath` (optional) receives the archive folder
// (codes 3 and 4) or the published file (code 5).
[[nodiscard]] std::optional<std::filesystem::path> OstrelDeliverSingleCalibratedImage(
    const OstrelExperimentalCalibrationResult* result, Bytes rawPixels, Bytes payload,
    const OstrelDisplaySnapshot& snapshot, const Json& recipe, const std::filesystem::path& captureFolder,
    const std::filesystem::path& archiveFolder, int format, Error* error, std::filesystem::path* partialPath = nullptr,
    FileOperations& files = systemFileOperations());

}  // namespace ostrel
