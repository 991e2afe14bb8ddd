/*
 * Calibrates the raster in one pass: each pixel's cubic in temperature gives a dark offset, which
 * is subtracted from the raw sample, and a cubic in the remainder gives the gain that multiplies
 * it. The same pass gathers the sum and the histograms, from which mean and median are taken
 * afterwards. An unusable polynomial value stops the pass, with earlier pixels already written and
 * the summary not yet filled.
 */
#include "imaging/calibration/dark_gain_correction.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/calibration/experimental_calibration.h"
#include "imaging/calibration/qcf_format.h"

namespace ostrel {
namespace {

// 2^31, exact in single precision; values outside [-2^31, 2^31) cannot be converted to a 32-bit
// integer with a defined result.
constexpr float kDarkLimit = 2'147'483'648.0f;
constexpr double kLargestSample = 65'535.0;
constexpr std::size_t kMedianRank = qcf::kPixelCount / 2;  // 641,250
constexpr std::size_t kHistogramBins = 65'536;

// The dark value's offset: truncated to a 32-bit integer, low 16 bits taken as
// unsigned (100.9 -> 100, -3.7 -> 65,533).
inline std::uint32_t darkOffset(float dark) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(dark)));
}

}  // namespace

bool applyDarkAndGainCorrection(std::span<const std::uint16_t> raw, const OstrelCalibrationProfile& profile,
                                double temperatureC, std::span<std::uint16_t> calibrated, DarkGainSummary& summary,
                                Error* error) {
  const float e = static_cast<float>(temperatureC);
  const float f = e * e;
  const float g = e * f;
  const std::span<const float> dark = profile.darkCoefficients();
  const std::span<const float> gain = profile.gainCoefficients();
  const Bytes mask = profile.decodedMaskCodes();
  // Neighbouring pixels often share a value; alternating between two
  // histograms keeps their increments from waiting on each other.
  std::vector<std::uint32_t> histograms(2 * kHistogramBins, 0);
  std::uint64_t sum = 0;

  for (std::size_t pixel = 0; pixel < qcf::kPixelCount; ++pixel) {
    const float* c = &dark[pixel * qcf::kCoefficientsPerPixel];
    // The grouping and the single precision decide the low bits, so reordering the terms can
    // change samples and the digests taken of them.
    const float darkValue = ((c[0] + c[1] * e) + c[2] * f) + c[3] * g;
    if (!std::isfinite(darkValue) || darkValue >= kDarkLimit || darkValue < -kDarkLimit) {
      return fail(error, OstrelExperimentalCalibrationErrorCode::InvalidSample,
                  "Dark polynomial generated an invalid sample.");
    }
    const std::uint32_t sample = mask[pixel] == qcf::kCutCornerClass ? 0u : raw[pixel];
    const std::uint32_t offset = darkOffset(darkValue);
    // Clamps at zero because the operands are unsigned: sample 500 with offset 600 would otherwise
    // wrap round to a huge value.
    const std::uint32_t v = sample >= offset ? sample - offset : 0u;

    const float* k = &gain[pixel * qcf::kCoefficientsPerPixel];
    const std::uint64_t square = static_cast<std::uint64_t>(v) * v;
    const double dv = static_cast<double>(v);
    const double p = ((static_cast<double>(k[0]) + static_cast<double>(k[1]) * dv) +
                      static_cast<double>(k[2]) * static_cast<double>(square)) +
                     static_cast<double>(k[3]) * (dv * static_cast<double>(square));
    // The added half makes the later truncation round to nearest: a gain of 1.5 on 101 gives
    // 151.5, then 152.
    const double y = p * dv + 0.5;
    if (!std::isfinite(y)) {
      return fail(error, OstrelExperimentalCalibrationErrorCode::InvalidSample,
                  "Gain polynomial generated an invalid sample.");
    }
    const std::uint16_t value = y < 0.0 ? 0 : static_cast<std::uint16_t>(std::min(y, kLargestSample));
    calibrated[pixel] = value;
    ++histograms[(pixel & 1) * kHistogramBins + value];
    sum += value;
  }

  summary.mean = static_cast<double>(sum) / static_cast<double>(qcf::kPixelCount);
  std::size_t cumulative = 0;
  for (std::size_t value = 0; value < kHistogramBins; ++value) {
    cumulative += histograms[value] + histograms[kHistogramBins + value];
    // The first value whose running count exceeds the 0-based rank is the sample at that rank in
    // sorted order.
    if (cumulative > kMedianRank) {
      summary.median = static_cast<std::uint16_t>(value);
      break;
    }
  }
  return true;
}

}  // namespace ostrel
