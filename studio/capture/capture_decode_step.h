#pragma once

// The background half of opening a capture: read the payload file, decode
// it, compute its window presets, its raw histogram and range in one pass,
// and the digest of the decoded pixels that the calibrated result is later
// checked against, and the capture's orientation record. Pure apart from
// reading the files; runs off the main thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "imaging/payload/decoded_image.h"
#include "studio/ports/workspace_canvas.h"

namespace ostrel::studio {

// The largest payload file read.
inline constexpr std::size_t kCapturePayloadReadLimit = 16'777'216;
// One count per 12-bit sample value; larger values count in the last.
inline constexpr std::size_t kRawHistogramBins = 4096;

struct DecodedCapture {
  SharedBytes payload;                              // null when the file was not read
  std::string payloadSHA256;                        // of `payload`, when read
  std::shared_ptr<const OstrelDecodedImage> image;  // null unless decoding and presets succeeded
  std::string rawPixelSHA256;                       // of the image's pixel data
  Json presets;                                     // the window presets, null on failure
  std::vector<std::uint64_t> histogram;             // kRawHistogramBins counts
  std::uint16_t smallestSample = 0;
  std::uint16_t largestSample = 0;
  std::optional<Error> error;  // why it failed, when an error value said so
  // The capture's "display-orientation.json" as parsed, read only once the
  // image decoded; nothing when there is none or it is not JSON.
  std::optional<Json> orientation;

  [[nodiscard]] bool succeeded() const { return image != nullptr; }
  // The adaptive preset's signal statistics (null without them).
  [[nodiscard]] Json signalStatistics() const;
  // The journal record's fields ("decode_completed" or "decode_failed").
  [[nodiscard]] Json journalFields(double durationSeconds) const;
};

// The "rawMedian" of raw signal statistics, null when they have none.
[[nodiscard]] Json rawMedianOf(const Json& signalStatistics);

// The payload file of `capture`: a folder (never a symbolic link to one)
// holds it under the standard name; anything else is the payload itself.
[[nodiscard]] std::filesystem::path payloadFileForCapture(const std::filesystem::path& capture);

// Reads and decodes `payloadFile`, then reads its orientation record. `decoded` runs on the calling thread as
// soon as the payload has decoded, before the presets are computed.
[[nodiscard]] DecodedCapture decodeCapturePayload(const std::filesystem::path& payloadFile,
                                                  const std::function<void()>& decoded);

// The 4096-bin histogram with the smallest and largest sample, in one pass.
void countRawHistogram(const OstrelDecodedImage& image, DecodedCapture& into);

}  // namespace ostrel::studio
