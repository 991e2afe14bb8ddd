#pragma once

// Writes one decoded (never calibrated) image into a new private folder for
// inspection: raw samples, a lossless 16-bit TIFF, an 8-bit windowed PNG
// preview and a JSON report.

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/digest.h"
#include "common/error.h"
#include "common/file_operations.h"
#include "common/json.h"
#include "imaging/payload/decoded_image.h"

namespace ostrel {

inline constexpr std::string_view OstrelImageExportErrorDomain = "OstrelImageExportErrorDomain";

// Codes of the export's own refusals. A failure of the file system carries
// its errno as the code instead (EEXIST for a folder that already exists).
enum class OstrelImageExportErrorCode : int {
  InvalidImage = 1,
  EncodingFailed = 2,
};

template <>
struct ErrorDomainOf<OstrelImageExportErrorCode> {
  static constexpr std::string_view name = OstrelImageExportErrorDomain;
};

// The preview window: the values at the 0.5 % and 99.5 % ranks of the sorted
// samples, interpolated between neighbouring ranks.
struct OstrelDecodedPreviewWindow {
  double low = 0;
  double high = 0;
};

// Nothing when a sample lies above 4095.
[[nodiscard]] std::optional<OstrelDecodedPreviewWindow> OstrelDecodedPreviewWindowForSamples(
    std::span<const std::uint16_t> samples);

// `folder` must not exist yet. Returns the report (also written as
// "decode-report.json") once the four files and the folder are on storage.
// A failure part-way leaves what was written for inspection.
[[nodiscard]] std::optional<Json> OstrelExportDecodedImage(const OstrelDecodedImage& image, Bytes payload,
                                                           const std::filesystem::path& folder, Error* error,
                                                           FileOperations& files = systemFileOperations());

}  // namespace ostrel
