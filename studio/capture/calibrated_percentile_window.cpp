#include "studio/capture/calibrated_percentile_window.h"

#include "common/digest.h"
#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/payload/decoded_image.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ostrel::studio {
namespace {

constexpr std::size_t kSampleValues = 65536;
constexpr std::uint32_t kUpperRail = 65535;
// The low point is passed once more than a fiftieth of the samples lie at or
// below it; the high point is reached at 995 thousandths of them.
constexpr std::uint64_t kLowDivisor = 50;
constexpr std::uint64_t kHighPerMille = 995;
constexpr double kHalfMinimumWidth = kCalibratedWindowMinimumWidth / 2;
constexpr double kHighestSample = 65535.0;

}  // namespace

std::optional<Json> calibratedPercentileWindow(Bytes calibratedPixels) {
  if (calibratedPixels.empty() || calibratedPixels.size() % 2 != 0) return std::nullopt;

  // Rails are sensor limits, not signal, and are left out of the count.
  std::vector<std::uint32_t> histogram(kSampleValues, 0);
  std::uint64_t counted = 0;
  for (std::size_t offset = 0; offset < calibratedPixels.size(); offset += 2) {
    const std::uint32_t sample = static_cast<std::uint32_t>(calibratedPixels[offset]) |
                                 (static_cast<std::uint32_t>(calibratedPixels[offset + 1]) << 8);
    if (sample == 0 || sample == kUpperRail) continue;
    ++histogram[sample];
    ++counted;
  }
  if (counted == 0) return std::nullopt;

  const std::uint64_t lowRank = counted / kLowDivisor;
  // At least one sample must be reached, or a raster of a single counted
  // sample would put its high point below every sample it has.
  const std::uint64_t highRank = std::max<std::uint64_t>(1, counted * kHighPerMille / 1000);
  std::uint32_t lowValue = 0;
  std::uint32_t highValue = 0;
  std::uint64_t cumulative = 0;
  for (std::uint32_t value = 1; value < kUpperRail; ++value) {
    cumulative += histogram[value];
    if (lowValue == 0 && cumulative > lowRank) lowValue = value;
    if (cumulative >= highRank) {
      highValue = value;
      break;
    }
  }

  double low = lowValue;
  double high = highValue;
  if (low + kCalibratedWindowMinimumWidth > high) {
    low = std::max(0.0, (low + high) / 2 - kHalfMinimumWidth);
    high = std::min(kHighestSample, low + kCalibratedWindowMinimumWidth);
  }
  return Json{
      {"center", (low + high) / 2}, {"width", std::max(high - low, kCalibratedWindowMinimumWidth)}, {"high", high}};
}

}  // namespace ostrel::studio
