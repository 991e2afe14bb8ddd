// The per-pixel work of opening a capture on a full 950 x 1350 exposure: the
// raw histogram and range pass of the decode, the automatic window of the
// calibrated raster, and the SHA-256 of the decoded pixels that the decode
// takes once so that the result check does not take it on every call.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/digest.h"
#include "imaging/payload/decoded_image.h"
#include "studio/capture/calibrated_percentile_window.h"
#include "studio/capture/capture_decode_step.h"

namespace {

using namespace ostrel;
using namespace ostrel::studio;

// A smooth ramp with a small repeating ripple, within the given maximum.
std::vector<std::uint16_t> exposure(std::uint32_t maximum) {
  std::vector<std::uint16_t> samples(OstrelDecodedImage::kSampleCount);
  for (std::size_t index = 0; index < samples.size(); ++index) {
    const std::uint32_t ramp = static_cast<std::uint32_t>(index * maximum / samples.size());
    samples[index] = static_cast<std::uint16_t>(
        std::min<std::uint32_t>(maximum, ramp + static_cast<std::uint32_t>((index * 7919U) % 97U)));
  }
  return samples;
}

void RawHistogramAndRange(benchmark::State& state) {
  const OstrelDecodedImage image(exposure(4095));
  for (auto _ : state) {
    DecodedCapture capture;
    countRawHistogram(image, capture);
    benchmark::DoNotOptimize(capture.histogram.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * OstrelDecodedImage::kPixelDataBytes));
}
BENCHMARK(RawHistogramAndRange)->Unit(benchmark::kMillisecond);

void CalibratedPercentileWindow(benchmark::State& state) {
  const OstrelDecodedImage calibrated(exposure(60000));
  for (auto _ : state) {
    benchmark::DoNotOptimize(calibratedPercentileWindow(calibrated.pixelData()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * OstrelDecodedImage::kPixelDataBytes));
}
BENCHMARK(CalibratedPercentileWindow)->Unit(benchmark::kMillisecond);

void DecodedPixelDigest(benchmark::State& state) {
  const OstrelDecodedImage image(exposure(4095));
  for (auto _ : state) {
    benchmark::DoNotOptimize(lowercaseSHA256Hex(image.pixelData()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * OstrelDecodedImage::kPixelDataBytes));
}
BENCHMARK(DecodedPixelDigest)->Unit(benchmark::kMillisecond);

}  // namespace
