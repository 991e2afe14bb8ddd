// Display mathematics on a full 950 x 1350 exposure, with two reference loops
// over the same samples in the same run: a single read of every sample (the
// memory-bound floor for anything that must look at each pixel) and a plain
// 5 x 5 box filter (what a 25-tap window costs when written directly).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

#include "imaging/display/processed_samples.h"
#include "imaging/display/signal_statistics.h"
#include "imaging/display/window_presets.h"
#include "imaging/payload/decoded_image.h"
#include "synthetic/payload/phantoms.h"

namespace {

using ostrel::OstrelDecodedImage;

const OstrelDecodedImage& exposure() {
  static const OstrelDecodedImage image(ostrel::fixtures::smoothPhantomWithNoise(7));
  return image;
}

void BM_SingleReadPass(benchmark::State& state) {
  const auto samples = exposure().samples();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const std::uint16_t sample : samples) sum += sample;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size()));
}
BENCHMARK(BM_SingleReadPass)->Unit(benchmark::kMillisecond);

void BM_PlainBoxFilter5x5(benchmark::State& state) {
  const OstrelDecodedImage& image = exposure();
  const long width = static_cast<long>(image.width());
  const long height = static_cast<long>(image.height());
  const auto samples = image.samples();
  std::vector<float> out(samples.size());
  for (auto _ : state) {
    for (long y = 0; y < height; ++y) {
      for (long x = 0; x < width; ++x) {
        float sum = 0.0f;
        for (long i = -2; i <= 2; ++i) {
          for (long j = -2; j <= 2; ++j) {
            const long sy = std::clamp(y + i, 0L, height - 1);
            const long sx = std::clamp(x + j, 0L, width - 1);
            sum += static_cast<float>(samples[static_cast<std::size_t>(sy * width + sx)]);
          }
        }
        out[static_cast<std::size_t>(y * width + x)] = sum / 25.0f;
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size()));
}
BENCHMARK(BM_PlainBoxFilter5x5)->Unit(benchmark::kMillisecond);

void BM_SignalStatistics(benchmark::State& state) {
  for (auto _ : state) {
    auto statistics = ostrel::OstrelComputeSignalStatistics(&exposure(), nullptr);
    benchmark::DoNotOptimize(statistics);
  }
}
BENCHMARK(BM_SignalStatistics)->Unit(benchmark::kMillisecond);

// The presets include the statistics, as the workspace asks for them.
void BM_WindowPresetsAndStatistics(benchmark::State& state) {
  for (auto _ : state) {
    auto presets = ostrel::OstrelDisplayWindowPresets(&exposure(), nullptr);
    benchmark::DoNotOptimize(presets);
  }
}
BENCHMARK(BM_WindowPresetsAndStatistics)->Unit(benchmark::kMillisecond);

// Denoise and sharpen strengths as (percent, percent).
void BM_DenoiseAndSharpen(benchmark::State& state) {
  const double denoise = static_cast<double>(state.range(0)) / 100.0;
  const double sharpen = static_cast<double>(state.range(1)) / 100.0;
  for (auto _ : state) {
    auto samples =
        ostrel::OstrelCreateProcessedDisplaySamples(exposure(), denoise, sharpen, std::stop_token{}, nullptr);
    benchmark::DoNotOptimize(samples);
  }
}
BENCHMARK(BM_DenoiseAndSharpen)
    ->Args({100, 100})
    ->Args({100, 0})
    ->Args({0, 100})
    ->Args({0, 0})
    ->ArgNames({"denoise%", "sharpen%"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
