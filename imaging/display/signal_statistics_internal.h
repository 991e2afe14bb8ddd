#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "common/error.h"
#include "common/json.h"
#include "imaging/payload/decoded_image.h"

namespace ostrel::display {

using SampleHistogram = std::array<std::uint64_t, 4096>;

// OstrelComputeSignalStatistics for a raster whose size and length are already
// checked. When the caller has already counted (and so range-checked) the
// samples, `countedSamples` saves a pass over the image; otherwise nullptr.
[[nodiscard]] std::optional<Json> signalStatisticsOfCheckedRaster(const OstrelDecodedImage& image,
                                                                  const SampleHistogram* countedSamples, Error* error);

}  // namespace ostrel::display
