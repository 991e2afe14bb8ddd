// The canvas's render of a full 950 x 1350 exposure, raw and calibrated, with
// and without a tone curve, beside the floor for any per-pixel byte mapping:
// one pass of a 65,536-entry lookup table over the same raster, measured in
// the same program. "vs_lookup_pass" is the render's fastest time over the
// floor's fastest.
//
// Then a burst of 100 setting updates through the renderer with its real
// worker thread and a main queue run on the benchmark thread: how many
// renders actually ran, and how long the last update waited for its picture,
// in units of one render of the same settings ("latency_in_renders").

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bench/studio/benchmark_main_queue.h"
#include "common/digest.h"
#include "common/json.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/display/orientation.h"
#include "imaging/display/processed_samples.h"
#include "imaging/payload/decoded_image.h"
#include "studio/workspace/canvas_renderer.h"
#include "studio/workspace/display_render.h"
#include "synthetic/payload/phantoms.h"

namespace {

using ostrel::OstrelDecodedImage;
using ostrel::OstrelDisplaySnapshot;
using ostrel::studio::CanvasRenderRequest;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kWidth = OstrelDecodedImage::kWidth;
constexpr std::size_t kHeight = OstrelDecodedImage::kHeight;
constexpr int kReferenceRuns = 200;
constexpr int kBurstUpdates = 100;

const std::shared_ptr<const OstrelDecodedImage>& exposure() {
  static const auto image = std::make_shared<const OstrelDecodedImage>(ostrel::fixtures::smoothPhantomWithNoise(7));
  return image;
}

// Calibrated samples spread over the whole 16-bit range, with the four cut
// corners marked in the mask.
const ostrel::studio::SharedBytes& calibratedPixels() {
  static const ostrel::studio::SharedBytes pixels = [] {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    bytes->reserve(kWidth * kHeight * 2);
    for (const std::uint16_t raw : exposure()->samples()) {
      const auto sample = static_cast<std::uint16_t>(raw * 16u);
      bytes->push_back(static_cast<std::uint8_t>(sample & 0xff));
      bytes->push_back(static_cast<std::uint8_t>(sample >> 8));
    }
    return bytes;
  }();
  return pixels;
}

const ostrel::studio::SharedBytes& cornerMask() {
  static const ostrel::studio::SharedBytes mask = [] {
    auto codes = std::make_shared<std::vector<std::uint8_t>>(kWidth * kHeight, 0);
    constexpr std::size_t kCorner = 40;
    for (std::size_t y = 0; y < kHeight; ++y) {
      for (std::size_t x = 0; x < kWidth; ++x) {
        const bool nearX = x < kCorner || x >= kWidth - kCorner;
        const bool nearY = y < kCorner || y >= kHeight - kCorner;
        if (nearX && nearY) (*codes)[y * kWidth + x] = 4;
      }
    }
    return codes;
  }();
  return mask;
}

CanvasRenderRequest request(bool calibrated, bool toneCurve, unsigned turns) {
  CanvasRenderRequest request;
  request.image = exposure();
  request.windowCenter = calibrated ? 30000.0 : 2047.5;
  request.windowWidth = calibrated ? 50000.0 : 4095.0;
  if (calibrated) {
    request.calibratedPixels = calibratedPixels();
    request.maskCodes = cornerMask();
  }
  if (toneCurve) request.toneCurveKnots = ostrel::Json::array({0.0, 0.0, 0.25, 0.2, 0.5, 0.5, 0.75, 0.9, 1.0, 1.0});
  request.orientation = ostrel::OstrelDisplayOrientationMake(false, false, turns);
  return request;
}

template <class Work>
double fastestSeconds(const Work& work) {
  double fastest = 1e9;
  for (int run = 0; run < kReferenceRuns; ++run) {
    const auto start = Clock::now();
    work();
    fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return fastest;
}

void lookupPass(const std::vector<std::uint8_t>& table, std::vector<std::uint8_t>* out) {
  const auto samples = exposure()->samples();
  for (std::size_t i = 0; i < samples.size(); ++i) (*out)[i] = table[samples[i]];
  benchmark::DoNotOptimize(out->data());
  benchmark::ClobberMemory();
}

std::vector<std::uint8_t> someTable() {
  std::vector<std::uint8_t> table(65536);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i * 255 / 65535);
  return table;
}

// The floor, timed once per program run so every ratio uses the same value.
double lookupPassSeconds() {
  static const double seconds = [] {
    const std::vector<std::uint8_t> table = someTable();
    std::vector<std::uint8_t> out(kWidth * kHeight);
    return fastestSeconds([&] { lookupPass(table, &out); });
  }();
  return seconds;
}

const std::vector<float>& filteredSamples() {
  static const std::vector<float> samples =
      ostrel::OstrelCreateProcessedDisplaySamples(*exposure(), 0.5, 0.0, ostrel::OstrelCancellationPoll{}, nullptr)
          .value();
  return samples;
}

// One render of the burst's settings, without the renderer around it: the
// unit of the burst's latency.
double singleRenderSeconds(bool filtered) {
  const CanvasRenderRequest raw = request(false, false, 0);
  std::optional<std::span<const float>> samples;
  if (filtered) samples = filteredSamples();
  return fastestSeconds([&] {
    auto picture = ostrel::studio::renderDisplayBitmap(raw, samples, {});
    benchmark::DoNotOptimize(picture);
  });
}

void BM_PlainLookupTablePass(benchmark::State& state) {
  const std::vector<std::uint8_t> table = someTable();
  std::vector<std::uint8_t> out(kWidth * kHeight);
  for (auto _ : state) lookupPass(table, &out);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_PlainLookupTablePass)->Unit(benchmark::kMillisecond);

// Arguments: calibrated (0/1), tone curve (0/1), clockwise quarter turns.
void BM_RenderDisplayBitmap(benchmark::State& state) {
  const CanvasRenderRequest render =
      request(state.range(0) != 0, state.range(1) != 0, static_cast<unsigned>(state.range(2)));
  const double floor = lookupPassSeconds();
  double fastest = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto picture = ostrel::studio::renderDisplayBitmap(render, std::nullopt, {});
    benchmark::DoNotOptimize(picture);
    fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
  }
  // Fastest against fastest: the machine is shared, and the least disturbed
  // run of each is the best estimate of its cost.
  state.counters["vs_lookup_pass"] = fastest / floor;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kWidth * kHeight));
}
BENCHMARK(BM_RenderDisplayBitmap)
    ->ArgNames({"calibrated", "curve", "turns"})
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({0, 0, 1})
    ->Args({1, 1, 1})
    ->Unit(benchmark::kMillisecond);

// 100 window changes as fast as the main thread can make them, the main queue
// run between them as an event loop would.
void BM_CanvasRendererBurst(benchmark::State& state) {
  const bool filtered = state.range(0) != 0;
  ostrel::studio::BenchmarkThreadExecutor executor;
  CanvasRenderRequest settings = request(false, false, 0);
  if (filtered) settings.denoiseStrength = 0.5;
  ostrel::studio::CanvasRenderer renderer(executor, [&] { return settings; });
  std::int64_t picturesShown = 0;
  double latencySeconds = 0.0;
  const double singleRender = singleRenderSeconds(filtered);

  // The filtered samples are made once before the burst: the burst changes only the window.
  renderer.refreshRendering();
  executor.runUntil([&] { return !renderer.processing(); });
  const std::int64_t postsBefore = executor.posts();

  for (auto _ : state) {
    std::shared_ptr<const OstrelDisplaySnapshot> shown = renderer.renderedPicture();
    renderer.setRedisplay([&] {
      if (renderer.renderedPicture() && renderer.renderedPicture() != shown) {
        shown = renderer.renderedPicture();
        ++picturesShown;
      }
    });
    for (int update = 0; update < kBurstUpdates; ++update) {
      settings.windowCenter = 1500.0 + update;
      renderer.refreshRendering();
      executor.runPosted();
    }
    const auto lastUpdate = Clock::now();
    executor.runUntil([&] { return !renderer.processing(); });
    latencySeconds += std::chrono::duration<double>(Clock::now() - lastUpdate).count();
    renderer.setRedisplay(nullptr);
  }
  const auto iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["requested"] = kBurstUpdates;
  state.counters["completed"] = static_cast<double>(executor.posts() - postsBefore) / iterations;
  state.counters["shown"] = static_cast<double>(picturesShown) / iterations;
  state.counters["latency_ms"] = latencySeconds / iterations * 1e3;
  state.counters["render_ms"] = singleRender * 1e3;
  state.counters["latency_in_renders"] = latencySeconds / iterations / singleRender;
}
BENCHMARK(BM_CanvasRendererBurst)->ArgName("filtered")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
