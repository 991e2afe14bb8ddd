#pragma once

#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "imaging/display/cancellation_poll.h"
#include "imaging/payload/decoded_image.h"

namespace ostrel {

inline constexpr std::string_view OstrelDisplayProcessingErrorDomain = "OstrelDisplayProcessingErrorDomain";

enum class OstrelDisplayProcessingErrorCode : int {
  UnusableRaster = 1,
  InvalidStrength = 2,
  Cancelled = 3,
  NoBuffer = 4,  // a buffer could not be allocated
};

template <>
struct ErrorDomainOf<OstrelDisplayProcessingErrorCode> {
  static constexpr std::string_view name = OstrelDisplayProcessingErrorDomain;
};

// Display-only samples of a raw image: an optional edge-preserving denoise (a
// 5 x 5 bilateral filter blended with the unfiltered samples) followed by an
// optional unsharp-mask sharpen. Strengths are 0..1; 0 skips that stage.
//
// Returns width x height floats in 0..4095, row-major, owned by the caller;
// the image itself is never modified. The call polls `cancellation` before
// every row of every stage, so a stop request is noticed within one row and
// returns nothing with code 3. Codes: 1 unusable raster, 2 bad strength,
// 3 cancelled, 4 buffer not allocated.
[[nodiscard]] std::optional<std::vector<float>> OstrelCreateProcessedDisplaySamples(const OstrelDecodedImage& image,
                                                                                    double denoiseStrength,
                                                                                    double sharpenStrength,
                                                                                    std::stop_token cancellation,
                                                                                    Error* error);

// The same for callers whose cancellation is a question rather than a stop
// source: `isCancelled` (may be empty) is asked at the same points.
[[nodiscard]] std::optional<std::vector<float>> OstrelCreateProcessedDisplaySamples(
    const OstrelDecodedImage& image, double denoiseStrength, double sharpenStrength,
    const OstrelCancellationPoll& isCancelled, Error* error);

}  // namespace ostrel
