// Opening a saved capture, from loadCaptureURL to the calibrated picture on
// the canvas: the controller with a real thread-pool background queue, the
// real canvas model and renderer, and a main queue run on the benchmark
// thread until the canvas shows calibrated pixels and their first render has
// finished. Beside it, in the same run, the same stages called directly one
// after another: read and decode the payload, calibrate (with the automatic
// window), render. "vs_direct_stages" is the road's fastest time over the
// stages' fastest.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <ostrel_build_settings.h>

#include "bench/studio/benchmark_main_queue.h"
#include "bench/studio/window_canvas_presenter.h"
#include "common/digest.h"
#include "common/json.h"
#include "common/small_file.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/calibration_store.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/payload/decoded_image.h"
#include "imaging/payload/image_decoder.h"
#include "protocol/evidence_names.h"
#include "studio/capture/calibrated_percentile_window.h"
#include "studio/controller/studio_controller.h"
#include "studio/ports/windowless_presenter.h"
#include "studio/runtime/system_log.h"
#include "studio/workspace/canvas_model.h"
#include "studio/workspace/canvas_renderer.h"
#include "studio/workspace/display_render.h"
#include "studio/workspace/workspace_canvas_adapter.h"
#include "synthetic/manifest/valid_manifests.h"
#include "synthetic/payload/payload_encoder.h"
#include "synthetic/payload/phantoms.h"

namespace {

using namespace ostrel;
using namespace ostrel::studio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPayloadLimit = 16'777'216;
// Each run takes about a second; a few give a stable fastest time.
constexpr int kRuns = 5;
// The development sensor whose calibration file the build writes.
constexpr const char* kSensorSerial = "S0000001";
constexpr std::uint16_t kTemperatureCode = 100;  // one the development calibration accepts

void writeFile(const fs::path& path, Bytes bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// A cycle folder as the receiver leaves it, in a temporary folder removed at
// the end of the run, and the build's development calibration store.
struct SavedCapture {
  SavedCapture() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-open-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    root = pattern;
    cycleFolder = root / protocol::kFirstCycleFolderName;
    payloadPath = cycleFolder / protocol::kImagePayloadFileName;
    fs::create_directories(cycleFolder);
    Error error;
    auto encoded = fixtures::encodePayloadForImage(fixtures::smoothPhantomWithNoise(), kTemperatureCode, &error);
    if (!encoded) throw std::runtime_error(error.debugString());
    Json manifest = fixtures::validWirelessManifest(encoded->payload);
    manifest["device"]["sensorSerial"] = kSensorSerial;
    const std::string text = manifest.dump(2);
    writeFile(payloadPath, encoded->payload);
    writeFile(cycleFolder / protocol::kManifestFileName,
              Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  ~SavedCapture() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  SavedCapture(const SavedCapture&) = delete;
  SavedCapture& operator=(const SavedCapture&) = delete;

  fs::path root;
  fs::path cycleFolder;
  fs::path payloadPath;
  std::shared_ptr<const OstrelCalibrationStore> store = std::make_shared<const OstrelCalibrationStore>(
      std::vector<fs::path>{build::kDevelopmentCalibrationDirectory}, OstrelKnownProfileTable::builtIn());
};

const SavedCapture& saved() {
  static const SavedCapture made;
  return made;
}

// The stages the road is made of, called directly on this thread.
void directStages() {
  Error error;
  const std::optional<std::vector<std::uint8_t>> payload =
      readSmallRegularFile(saved().payloadPath, kPayloadLimit, &error);
  if (!payload) throw std::runtime_error(error.debugString());
  const std::shared_ptr<const OstrelDecodedImage> decoded = OstrelImageDecoder::decodePayload(*payload, &error);
  if (!decoded) throw std::runtime_error(error.debugString());
  const OstrelCalibrationProfile::Pointer profile = saved().store->profileForSensorSerial(kSensorSerial, &error);
  if (!profile) throw std::runtime_error(error.debugString());
  const OstrelExperimentalCalibration::Result calibrated =
      OstrelExperimentalCalibration::resultForRawPixels(decoded->pixelData(), *payload, *profile, &error);
  if (!calibrated) throw std::runtime_error(error.debugString());
  const std::optional<Json> window = calibratedPercentileWindow(calibrated->calibratedPixels);
  if (!window) throw std::runtime_error("no automatic window");
  CanvasRenderRequest request;
  request.image = decoded;
  request.calibratedPixels = std::make_shared<const std::vector<std::uint8_t>>(calibrated->calibratedPixels);
  request.maskCodes = std::make_shared<const std::vector<std::uint8_t>>(calibrated->displayMaskCodes);
  request.windowCenter = (*window)["center"].get<double>();
  request.windowWidth = (*window)["width"].get<double>();
  std::optional<OstrelDisplaySnapshot> picture = renderDisplayBitmap(request, std::nullopt, {});
  if (!picture) throw std::runtime_error("no picture");
  benchmark::DoNotOptimize(picture);
}

template <class Work>
double seconds(const Work& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor, timed once per program run so every ratio uses the same value.
double directStagesSeconds() {
  static const double fastest = [] {
    double best = 1e9;
    for (int run = 0; run < kRuns; ++run) best = std::min(best, seconds(directStages));
    return best;
  }();
  return fastest;
}

class CanvasPresenter final : public WindowCanvasPresenter {
 public:
  using WindowCanvasPresenter::WindowCanvasPresenter;

  // The road has ended: with the calibrated picture rendered, or without an image.
  [[nodiscard]] bool roadEnded(const OstrelStudioController& controller) const {
    if (controller.state().presentation.decodeInProgress()) return false;
    return !canvas().showsCalibratedPixels() || (!renderer().processing() && renderer().renderedPicture() != nullptr);
  }
};

void BM_DirectStages(benchmark::State& state) {
  for (auto _ : state) directStages();
  state.counters["fastest_ms"] = directStagesSeconds() * 1e3;
}
BENCHMARK(BM_DirectStages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

void BM_OpenCaptureRoad(benchmark::State& state) {
  BenchmarkThreadExecutor executor;
  CanvasPresenter presenter(executor);
  const std::shared_ptr<OstrelStudioController> controller = OstrelStudioController::create(
      ControllerServices{executor, systemStudioClock(), presenter, systemLog(), nullptr, ApplicationFacts{}, nullptr});
  const auto background =
      std::make_shared<ThreadPoolBackgroundQueue>(std::max(2U, std::thread::hardware_concurrency()));
  controller->setCaptureServices(CaptureServices{background, saved().store, nullptr, std::nullopt});

  double fastest = 1e9;
  for (auto _ : state) {
    const double taken = seconds([&] {
      controller->loadCaptureURL(saved().cycleFolder);
      executor.runUntil([&] { return presenter.roadEnded(*controller); });
    });
    if (!presenter.showingExperimentalCalibration()) {
      state.SkipWithError("the calibrated picture did not appear");
      return;
    }
    fastest = std::min(fastest, taken);
  }
  // Fastest against fastest: the machine is shared, and the least disturbed
  // run of each is the best estimate of its cost.
  state.counters["fastest_ms"] = fastest * 1e3;
  state.counters["vs_direct_stages"] = fastest / directStagesSeconds();
}
BENCHMARK(BM_OpenCaptureRoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

}  // namespace
