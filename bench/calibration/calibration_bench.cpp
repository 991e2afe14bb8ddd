// The calibration file reader and each stage of the calibration of one full
// capture, beside two machine limits measured in the same run: a plain memcpy
// of the 41 MB of dark and gain coefficients, and a plain single-precision
// multiply-add loop over as many values as one patch-scoring window scores.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/column_correction.h"
#include "imaging/calibration/dark_gain_correction.h"
#include "imaging/calibration/defect_repair.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/calibration/patch_scoring.h"
#include "imaging/calibration/qcf_format.h"
#include "synthetic/calibration/development_calibration.h"
#include "synthetic/payload/payload_encoder.h"
#include "synthetic/payload/phantoms.h"

namespace {

using namespace ostrel;

// With 25 values to a patch this makes 8178 * 25 = 204,450 scored values. BM_PatchScoringWindow
// and BM_PlainMultiplyAdd both report that number as their items, so their rates can be compared
// directly.
constexpr std::size_t kWindowCandidates = 87 * 47 * 2;  // 8178
constexpr std::size_t kScoredValues = kWindowCandidates * patch_scoring::kPatchSize;

// A step of the set-up that must work for the figures to mean anything.
void require(bool done, const char* what) {
  // The set-up runs inside a static initialiser, with no benchmark state to mark as skipped, so a
  // failed step ends the whole program.
  if (done) return;
  std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
  std::abort();
}

// The development sensor with the pinned columns, and one synthetic capture.
struct Setup {
  std::vector<std::uint8_t> file;
  std::string digest;
  OstrelCalibrationProfile::Pointer profile;
  std::vector<std::uint8_t> payload;
  std::vector<std::uint16_t> raw;
  std::vector<std::uint16_t> preRepair;
  std::vector<std::uint8_t> workingMask;
  std::vector<std::uint16_t> beforeColumns;  // repaired and blanked
};

// Built on the first call and then shared, read-only. Callers fetch it before their timed loop, so
// building it never reaches a figure. The input of each stage is kept separately, so a later stage
// can be timed without running the earlier ones.
const Setup& setup() {
  static const Setup made = [] {
    Setup s;
    auto calibrations = fixtures::developmentCalibrations(OstrelKnownProfileTable::builtIn().pinnedColumns);
    s.file = std::move(calibrations.front().file);
    s.digest = calibrations.front().row.fileSHA256;
    s.profile = OstrelCalibrationProfile::profileWithData(s.file, "S0000001", s.digest, nullptr);
    const auto encoded = fixtures::encodePayloadForImage(fixtures::smoothPhantomWithNoise(), 100, nullptr);
    s.payload = encoded->payload;
    s.raw = encoded->samples;
    s.preRepair.resize(qcf::kPixelCount);
    DarkGainSummary summary;
    require(applyDarkAndGainCorrection(s.raw, *s.profile, 25.0, s.preRepair, summary, nullptr), "dark and gain");
    s.workingMask.assign(s.profile->decodedMaskCodes().begin(), s.profile->decodedMaskCodes().end());
    // In the first two rows and the last, mask codes 2 and 3 become 1 before the repair sees them;
    // other codes stay. The list spells out std::size_t because its elements must share one type
    // with kHeight - 1.
    for (const std::size_t row : {std::size_t{0}, std::size_t{1}, qcf::kHeight - 1}) {
      for (std::size_t column = 0; column < qcf::kWidth; ++column) {
        std::uint8_t& code = s.workingMask[row * qcf::kWidth + column];
        if (code == 2 || code == 3) code = 1;
      }
    }
    // The repair works in place, so it gets a copy and preRepair stays unrepaired for
    // BM_DefectRepair.
    s.beforeColumns = s.preRepair;
    require(repairDefects(s.beforeColumns, s.workingMask, s.profile->expectedRepairTargetCount(), nullptr).has_value(),
            "defect repair");
    // Blanking follows the repair, so the repair is never handed these zeroed corners. The flat
    // index gives the row by division and the column by remainder; a metric equal to the limit is
    // blanked too.
    for (std::size_t pixel = 0; pixel < qcf::kPixelCount; ++pixel) {
      if (qcf::cornerMetric(pixel / qcf::kWidth, pixel % qcf::kWidth) <= qcf::kExcludedCornerMetric) {
        s.beforeColumns[pixel] = 0;
      }
    }
    return s;
  }();
  return made;
}

void BM_ReadAndValidateCalibrationFile(benchmark::State& state) {
  const Setup& s = setup();
  for (auto _ : state) {
    auto profile = OstrelCalibrationProfile::profileWithData(s.file, "S0000001", s.digest);
    if (!profile) state.SkipWithError("calibration file refused");
    benchmark::DoNotOptimize(profile);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.file.size()));
}
BENCHMARK(BM_ReadAndValidateCalibrationFile)->Unit(benchmark::kMillisecond);

void BM_MemcpyCoefficients(benchmark::State& state) {
  const Setup& s = setup();
  const Bytes dark = s.profile->decodedDarkCoefficients();
  const Bytes gain = s.profile->decodedGainCoefficients();
  std::vector<std::uint8_t> destination(dark.size() + gain.size());
  for (auto _ : state) {
    std::memcpy(destination.data(), dark.data(), dark.size());
    std::memcpy(destination.data() + dark.size(), gain.data(), gain.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * destination.size()));
}
BENCHMARK(BM_MemcpyCoefficients)->Unit(benchmark::kMillisecond);

void BM_DarkAndGain(benchmark::State& state) {
  const Setup& s = setup();
  std::vector<std::uint16_t> calibrated(qcf::kPixelCount);
  for (auto _ : state) {
    DarkGainSummary summary;
    if (!applyDarkAndGainCorrection(s.raw, *s.profile, 25.0, calibrated, summary, nullptr)) {
      state.SkipWithError("dark and gain failed");
    }
    benchmark::DoNotOptimize(summary);
  }
  // The rate counts coefficient bytes, two blocks of kPolynomialPayloadBytes per pass, and leaves
  // out the raw pixels, so it can be read beside BM_MemcpyCoefficients.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * qcf::kPolynomialPayloadBytes));
}
BENCHMARK(BM_DarkAndGain)->Unit(benchmark::kMillisecond);

void BM_DefectRepair(benchmark::State& state) {
  const Setup& s = setup();
  std::vector<std::uint16_t> raster(qcf::kPixelCount);
  for (auto _ : state) {
    // A repair changes the raster, so each iteration needs a new copy; otherwise all but the first
    // would time an already repaired image. The copy is made with the clock stopped.
    state.PauseTiming();
    raster = s.preRepair;
    state.ResumeTiming();
    if (!repairDefects(raster, s.workingMask, s.profile->expectedRepairTargetCount(), nullptr)) {
      state.SkipWithError("repair failed");
    }
  }
}
BENCHMARK(BM_DefectRepair)->Unit(benchmark::kMillisecond);

void BM_ColumnCorrection(benchmark::State& state) {
  const Setup& s = setup();
  const std::vector<std::uint32_t>& pinned = s.profile->interpolationColumns();
  // Takes the first range(0) pinned columns, so the profile must hold at least 4, the largest
  // argument. With 0 the list is empty and the figure shows the cost of a call that has no column
  // to correct.
  const std::vector<std::uint32_t> columns(pinned.begin(), pinned.begin() + state.range(0));
  std::vector<std::uint16_t> raster(qcf::kPixelCount);
  for (auto _ : state) {
    state.PauseTiming();
    raster = s.beforeColumns;
    state.ResumeTiming();
    if (!OstrelApplyColumnCorrection(raster.data(), qcf::kWidth, qcf::kHeight, std::span<const std::uint32_t>(columns),
                                     nullptr)) {
      state.SkipWithError("column correction failed");
    }
  }
}
BENCHMARK(BM_ColumnCorrection)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_WholeCalibration(benchmark::State& state) {
  const Setup& s = setup();
  const Bytes raw(reinterpret_cast<const std::uint8_t*>(s.raw.data()), s.raw.size() * 2);
  for (auto _ : state) {
    auto result = OstrelExperimentalCalibration::resultForRawPixels(raw, s.payload, *s.profile);
    if (!result) state.SkipWithError("calibration failed");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_WholeCalibration)->Unit(benchmark::kMillisecond);

// One full search window (87 rows x 47 centres x 2 orientations) of the
// column correction; items are scored values (25 per candidate).
void BM_PatchScoringWindow(benchmark::State& state) {
  const Setup& s = setup();
  std::vector<float> values(s.beforeColumns.begin(), s.beforeColumns.end());
  float target[patch_scoring::kPatchSize];
  float weight[patch_scoring::kPatchSize];
  for (std::size_t k = 0; k < patch_scoring::kPatchSize; ++k) {
    // The target is the 5 x 5 patch at rows 600 to 604 and columns 498 to 502: k = 7 gives row
    // 601, column 500. The weight is zero where k % 5 is 2, which is column 500, and 1 for the
    // other 20 values.
    target[k] = values[(600 + k / 5) * qcf::kWidth + 498 + k % 5];
    weight[k] = k % 5 == 2 ? 0.0f : 1.0f;
  }
  std::vector<float> scores(kWindowCandidates);
  for (auto _ : state) {
    for (std::size_t row = 0; row < 87; ++row) {
      // Rows run from 557 to 643, 43 either side of 600, and 47 centres from 477 reach 23 either
      // side of column 500. A row fills 47 * 2 = 94 scores; the last starts at 86 * 94 = 8084 and
      // ends at 8177, the final slot.
      patch_scoring::scoreWindowRow(values.data(), 557 + row, 477, 47, target, weight, 0.05f, &scores[row * 94]);
    }
    benchmark::DoNotOptimize(scores.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kScoredValues));
}
BENCHMARK(BM_PatchScoringWindow)->Unit(benchmark::kMicrosecond);

// The machine's plain rate: out = a * b + c over as many values.
void BM_PlainMultiplyAdd(benchmark::State& state) {
  std::vector<float> a(kScoredValues, 1.5f);
  std::vector<float> b(kScoredValues, 0.25f);
  std::vector<float> c(kScoredValues, 3.0f);
  std::vector<float> out(kScoredValues);
  for (auto _ : state) {
    // Each element comes to 1.5 * 0.25 + 3 = 3.375, exact in a float. The four arrays take about
    // 3.3 MB together, so the rate includes moving them through the caches as well as the
    // arithmetic.
    for (std::size_t i = 0; i < kScoredValues; ++i) out[i] = a[i] * b[i] + c[i];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kScoredValues));
}
BENCHMARK(BM_PlainMultiplyAdd)->Unit(benchmark::kMicrosecond);

}  // namespace
