// Restoring the latest capture's preview at start-up, from
// restoreLatestCapturePreview to the remembered picture: the controller with
// a real thread-pool background queue, the workspace's real canvas model and
// renderer as the 400 x 400 off-screen canvas, and a main queue run on the
// benchmark thread. Beside it, in the same run, the same stages called
// directly one after another: search the captures folder, decode, calibrate
// (evidence, profile, automatic window), the canvas's render and the picture
// remembered. "vs_direct_stages" is the restoration's fastest time over the
// stages' fastest. "main_thread_ms" is the longest single main-queue task of
// the restoration: what the window waits for at most.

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

#include "bench/studio/timed_main_queue.h"
#include "bench/studio/window_canvas_presenter.h"
#include "common/json.h"
#include "imaging/calibration/calibration_store.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/delivery/recent_capture_finder.h"
#include "imaging/display/window_presets.h"
#include "imaging/payload/image_decoder.h"
#include "protocol/evidence_names.h"
#include "studio/capture/capture_calibration_step.h"
#include "studio/capture/latest_capture_restore_step.h"
#include "studio/controller/studio_controller.h"
#include "studio/runtime/system_log.h"
#include "studio/workspace/canvas_render_request.h"
#include "studio/workspace/display_render.h"
#include "studio/workspace/offscreen_workspace_canvas.h"
#include "synthetic/manifest/valid_manifests.h"
#include "synthetic/payload/payload_encoder.h"
#include "synthetic/payload/phantoms.h"

namespace {

using namespace ostrel;
using namespace ostrel::studio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both minima behind "vs_direct_stages" are taken over this many runs, so neither side gets more
// chances at a lucky fast one.
constexpr int kRuns = 5;
constexpr const char* kSensorSerial = "S0000001";
constexpr std::uint16_t kTemperatureCode = 100;  // one the development calibration accepts
constexpr const char* kSessionName = "session-8f0c2a4e-3d1b-4c5a-9e7f-0123456789ab";

// A stream buffers its writes, so a full disk may show only at the flush. Checking there makes a
// short payload or manifest stop the set-up instead of being measured.
void writeFile(const fs::path& path, Bytes bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// A private data folder whose "Captures" hold one session with one capture,
// removed at the end of the run, and the build's development calibration.
struct SavedCaptures {
  SavedCaptures() {
    // mkdtemp replaces the six X characters in this string with the name it chose, so the string
    // must be writable and holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "ostrel-restore-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    support = fs::canonical(pattern);
    captures = support / "Captures";
    const fs::path cycle = captures / kSessionName / protocol::kFirstCycleFolderName;
    fs::create_directories(cycle);
    Error error;
    auto encoded = fixtures::encodePayloadForImage(fixtures::smoothPhantomWithNoise(), kTemperatureCode, &error);
    if (!encoded) throw std::runtime_error(error.debugString());
    // The manifest is built from the encoded payload so that the two belong together. The sensor
    // serial must be replaced before the dump below, since the file is written from that text.
    Json manifest = fixtures::validWirelessManifest(encoded->payload);
    manifest["device"]["sensorSerial"] = kSensorSerial;
    const std::string text = manifest.dump(2);
    writeFile(cycle / protocol::kImagePayloadFileName, encoded->payload);
    writeFile(cycle / protocol::kManifestFileName,
              Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  ~SavedCaptures() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(support, ignored);
  }
  // A copy would name the same folder, and whichever object went first would delete it under the
  // other.
  SavedCaptures(const SavedCaptures&) = delete;
  SavedCaptures& operator=(const SavedCaptures&) = delete;

  fs::path support;
  fs::path captures;
  // Initialised before the constructor's body runs. It is shared because the direct stages and the
  // controller's capture services use the same store.
  std::shared_ptr<const OstrelCalibrationStore> store = std::make_shared<const OstrelCalibrationStore>(
      std::vector<fs::path>{build::kDevelopmentCalibrationDirectory}, OstrelKnownProfileTable::builtIn());
};

// The folder is built at the first call and then reused by both benchmarks, and it is removed when
// the program's statics are destroyed.
const SavedCaptures& saved() {
  static const SavedCaptures made;
  return made;
}

// The stages the restoration is made of, called directly on this thread.
void directStages() {
  Error error;
  std::optional<OstrelLatestCaptureSearch> search = OstrelSearchLatestSuccessfulCapture(saved().captures, &error);
  if (!search || !search->latest) throw std::runtime_error("no capture found");
  auto payload = std::make_shared<const std::vector<std::uint8_t>>(search->latest->payloadData);
  const std::shared_ptr<const OstrelDecodedImage> decoded = OstrelImageDecoder::decodePayload(*payload, &error);
  // The presets are computed for their cost and their success alone; the result is dropped, as the
  // window used further down comes from the calibration.
  if (!decoded || !OstrelDisplayWindowPresets(decoded.get(), &error)) throw std::runtime_error(error.debugString());
  // No profile is handed over, only the store, so finding the sensor's profile is part of the
  // calibration's measured time.
  CaptureCalibrationRequest request{payload, search->latest->payloadURL, decoded, false, nullptr, saved().store};
  const CapturedCalibration calibration = calibrateCapture(request);
  if (!calibration.succeeded()) throw std::runtime_error("not calibrated");
  benchmark::DoNotOptimize(latestCaptureOrientation(search->latest->captureURL));
  CanvasRenderRequest render;
  render.image = decoded;
  // The pointer aims at the vector inside the calibration result and shares ownership of that
  // result. No pixels are copied, and the result stays alive as long as the request does.
  render.calibratedPixels = SharedBytes(calibration.result, &calibration.result->calibratedPixels);
  render.maskCodes = SharedBytes(calibration.result, &calibration.result->displayMaskCodes);
  render.windowCenter = calibration.window["center"].get<double>();
  render.windowWidth = calibration.window["width"].get<double>();
  render.inverted = true;
  // The canvas's picture, then the picture the preview keeps.
  for (int picture = 0; picture < 2; ++picture) {
    std::optional<OstrelDisplaySnapshot> rendered = renderDisplayBitmap(render, std::nullopt, {});
    if (!rendered) throw std::runtime_error("no picture");
    benchmark::DoNotOptimize(rendered);
  }
}

template <class Work>
double seconds(const Work& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The rounds run once, at the first call, and later calls return the stored minimum. With rounds
// of 0.31, 0.28 and 0.30 s it would be 0.28. Both benchmarks therefore report against the same
// figure.
double directStagesSeconds() {
  static const double fastest = [] {
    double best = 1e9;
    for (int run = 0; run < kRuns; ++run) best = std::min(best, seconds(directStages));
    return best;
  }();
  return fastest;
}

// Supplies the off-screen canvas that the restoration draws on, running on the same main queue as
// the rest. The executor is held by reference and must outlive the presenter.
class RestoringPresenter final : public WindowCanvasPresenter {
 public:
  explicit RestoringPresenter(MainExecutor& executor) : WindowCanvasPresenter(executor), executor_(executor) {}
  std::unique_ptr<OffscreenCanvas> makeOffscreenCanvas(double width, double height) override {
    return std::make_unique<OffscreenWorkspaceCanvas>(executor_, width, height);
  }

 private:
  MainExecutor& executor_;
};

void BM_DirectStages(benchmark::State& state) {
  for (auto _ : state) directStages();
  // The counter comes from the separate rounds of directStagesSeconds, not from the loop above, so
  // it is the very number that the restoration is divided by.
  state.counters["fastest_ms"] = directStagesSeconds() * 1e3;
}
BENCHMARK(BM_DirectStages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

void BM_LatestCaptureRestoration(benchmark::State& state) {
  // Locals are destroyed in reverse order, so this function's hold on the controller ends before
  // the presenter goes, and the presenter goes before the executor it refers to.
  TimedMainQueue executor;
  RestoringPresenter presenter(executor);
  const std::shared_ptr<OstrelStudioController> controller = OstrelStudioController::create(
      ControllerServices{executor, systemStudioClock(), presenter, systemLog(), nullptr, ApplicationFacts{}, nullptr});
  // hardware_concurrency may return 0 when the count is unknown; the pool then still gets 2
  // threads, while a machine reporting 8 gets 8.
  const auto background =
      std::make_shared<ThreadPoolBackgroundQueue>(std::max(2U, std::thread::hardware_concurrency()));
  controller->setCaptureServices(CaptureServices{background, saved().store, nullptr, saved().support});

  double fastest = 1e9;
  double longestMainTask = 0;
  for (auto _ : state) {
    LatestCaptureState& latest = controller->mutableState().latestCapture;
    // Both fields must be cleared before each round. A preview left from the last one would
    // satisfy the wait's condition at once, and the round would time nothing.
    latest.latestCapturePreview.reset();
    latest.latestCaptureDetail.clear();
    executor.startRecording();
    bool ended = false;
    const double taken = seconds([&] {
      controller->restoreLatestCapturePreview();
      ended = executor.runUntil(
          [&] {
            // A preview ends the wait as a success. A detail text ends it as a failure only once
            // the renderer is gone, because while one is held the preview may still come.
            return latest.latestCapturePreview != nullptr ||
                   (!latest.latestCaptureDetail.empty() && !latest.recentCaptureRenderer);
          },
          std::chrono::seconds(30));
    });
    // Covers both the time limit and a restoration that ended without a preview. The return leaves
    // the counters below unset, so no partial figures are reported.
    if (!ended || !latest.latestCapturePreview) {
      state.SkipWithError(("no preview: " + latest.latestCaptureDetail).c_str());
      return;
    }
    // Task times arrive in milliseconds and are kept in seconds like the other times: 12 ms is
    // stored as 0.012 and reported as 12 again.
    for (const TimedMainTask& task : executor.ran())
      longestMainTask = std::max(longestMainTask, task.milliseconds / 1e3);
    fastest = std::min(fastest, taken);
  }
  state.counters["fastest_ms"] = fastest * 1e3;
  // A value of 1.1 means that the queues and the controller add a tenth to the stages' own time.
  state.counters["vs_direct_stages"] = fastest / directStagesSeconds();
  state.counters["main_thread_ms"] = longestMainTask * 1e3;
}
// Real time is needed because much of the work runs on pool threads, which the benchmark thread's
// CPU time would not count.
BENCHMARK(BM_LatestCaptureRestoration)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

}  // namespace
