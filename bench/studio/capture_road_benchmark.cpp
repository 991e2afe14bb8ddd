// A continuous run's capture road, from the receiver's successful
// "capture_finished" line to (1) the calibrated picture on the canvas (the
// render of the calibrated pixels has come back to the canvas) and (2) the
// delivered image in the capture folder: the controller's own intake, a real
// thread-pool background queue, the real canvas model and renderer, and a
// main queue run on the benchmark thread that times every task it runs.
// Beside it, in the same program, the same stages called directly one after
// another on one thread: read and decode, calibrate, render, deliver.
//
// Each road starts from cycle 1 of a run whose target is committed, with the
// cycle folder the receiver left (a real encoded payload and manifest of the
// development sensor) and the sensor's profile held for it; the delivered
// image and its archive are removed between rounds.
//
// Counters: "canvas_ms" and "delivered_ms" (fastest road), "direct_ms" (the
// stages' fastest sum), "vs_direct" (delivered over direct), and
// "longest_main_task_ms", the longest single main-queue task seen in any
// road; the tasks over one frame (16 ms) are printed with where they came
// from.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <ostrel_build_settings.h>

#include "bench/studio/timed_main_queue.h"
#include "bench/studio/window_canvas_presenter.h"
#include "common/small_file.h"
#include "common/timestamp.h"
#include "protocol/evidence_names.h"
#include "protocol/manifest_keys.h"
#include "protocol/progress_events.h"
#include "studio/capture/calibrated_percentile_window.h"
#include "studio/capture/capture_calibration_step.h"
#include "studio/capture/capture_decode_step.h"
#include "studio/capture/capture_delivery_step.h"
#include "studio/capture/presentation_recipe_builder.h"
#include "studio/controller/studio_controller.h"
#include "studio/ports/windowless_presenter.h"
#include "studio/runtime/background_queue.h"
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

// Each road takes well under a second; a few give a stable fastest time.
constexpr int kRuns = 5;
constexpr double kFrameMilliseconds = 16.0;
constexpr std::uint64_t kCycle = 1;
// Far beyond any road worth measuring; reaching it is a failure.
constexpr std::chrono::seconds kWaitLimit{30};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::size_t entryCount(const fs::path& folder) {
  std::error_code ignored;
  if (!fs::exists(folder, ignored)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

void emptyFolder(const fs::path& folder) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) fs::remove_all(entry.path(), ignored);
}

// The development sensor whose calibration file the build writes.
constexpr const char* kSensorSerial = "S0000001";
constexpr std::uint16_t kTemperatureCode = 100;  // one the development calibration accepts
constexpr std::string_view kSessionName = "session-8f0c2a4e-3d1b-4c5a-9e7f-0123456789ab";

void writeFile(const fs::path& path, const std::uint8_t* bytes, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// The receiver's line for a successful, complete capture of cycle `index`.
std::string captureFinishedLine(std::uint64_t index) {
  namespace key = protocol::manifest;
  const Json fields{
      {key::kCaptureIndex, index},
      {key::kCaptureDirectory, OstrelContinuousDirectoryToken(protocol::kFirstCycleFolderName, index).value_or("")},
      {key::kOutcome, "complete"},
      {key::kSuccessful, true},
      {key::kPayloadStructureComplete, true},
      {key::kTerminalSeen, true},
      {key::kEvidencePersisted, true},
      {key::kIndependentFailureDetected, false},
      {key::kExposureOrImageObserved, true},
      {key::kEndpointStreamBytes, 3'100'000},
      {key::kImagePayloadBytes, 3'000'000},
      {key::kDataFrameCount, 12'300}};
  const std::optional<std::string> line =
      protocol::makeProgressLine(protocol::event::kCaptureFinished, &fields, currentUTCTimestamp());
  if (!line) throw std::runtime_error("no capture_finished line");
  return *line;
}

// A cycle folder as the receiver leaves it after a successful capture.
struct CycleFolder {
  fs::path sessionFolder;
  fs::path cycleFolder;
  fs::path payloadPath;
  std::string sensorSerial = kSensorSerial;
};

CycleFolder writeCycleFolder(const fs::path& captures) {
  CycleFolder made;
  made.sessionFolder = captures / kSessionName;
  made.cycleFolder = made.sessionFolder / protocol::kFirstCycleFolderName;
  made.payloadPath = made.cycleFolder / protocol::kImagePayloadFileName;
  fs::create_directories(made.cycleFolder);
  Error error;
  auto encoded = fixtures::encodePayloadForImage(fixtures::smoothPhantomWithNoise(), kTemperatureCode, &error);
  if (!encoded) throw std::runtime_error(error.debugString());
  Json manifest = fixtures::validWirelessManifest(encoded->payload);
  manifest["device"]["sensorSerial"] = kSensorSerial;
  const std::string text = manifest.dump(2);
  writeFile(made.payloadPath, encoded->payload.data(), encoded->payload.size());
  writeFile(made.cycleFolder / protocol::kManifestFileName, reinterpret_cast<const std::uint8_t*>(text.data()),
            text.size());
  return made;
}

// The studio's data folder with the cycle folder the receiver left in its
// private captures, the chosen capture folder, and the sensor's profile;
// removed at the end of the program.
struct CaptureRoadFolders {
  CaptureRoadFolders() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-road-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    root = pattern;
    base = root / "Ostrel Studio";
    destination = root / "Radiographs";
    for (const fs::path& folder : {base / "Captures", destination}) fs::create_directories(folder);
    capture = writeCycleFolder(base / "Captures");
    Error error;
    profile = store->profileForSensorSerial(capture.sensorSerial, &error);
    if (!profile) throw std::runtime_error(error.debugString());
  }
  ~CaptureRoadFolders() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  CaptureRoadFolders(const CaptureRoadFolders&) = delete;
  CaptureRoadFolders& operator=(const CaptureRoadFolders&) = delete;

  fs::path archive() const { return base / "Delivery Archive"; }

  fs::path root;
  fs::path base;
  fs::path destination;
  CycleFolder capture;
  std::shared_ptr<const OstrelCalibrationStore> store = std::make_shared<const OstrelCalibrationStore>(
      std::vector<fs::path>{build::kDevelopmentCalibrationDirectory}, OstrelKnownProfileTable::builtIn());
  OstrelCalibrationProfile::Pointer profile;
};

const CaptureRoadFolders& folders() {
  static const CaptureRoadFolders made;
  return made;
}

// The stages the road is made of, called directly on this thread.
void directStages() {
  const CaptureRoadFolders& made = folders();
  DecodedCapture decoded = decodeCapturePayload(made.capture.payloadPath, {});
  if (!decoded.succeeded()) throw std::runtime_error("the payload did not decode");

  const CapturedCalibration calibration = calibrateCapture(
      CaptureCalibrationRequest{decoded.payload, made.capture.payloadPath, decoded.image, true, made.profile, made.store});
  if (!calibration.succeeded()) throw std::runtime_error(calibration.failureDetail());
  const OstrelExperimentalCalibrationResult& result = *calibration.result;

  CanvasRenderRequest request;
  request.image = decoded.image;
  request.calibratedPixels = std::make_shared<const std::vector<std::uint8_t>>(result.calibratedPixels);
  request.maskCodes = std::make_shared<const std::vector<std::uint8_t>>(result.displayMaskCodes);
  request.windowCenter = calibration.window["center"].get<double>();
  request.windowWidth = calibration.window["width"].get<double>();

  PresentationRecipeInputs recipe;
  recipe.calibrated = true;
  recipe.windowCenter = request.windowCenter;
  recipe.windowWidth = request.windowWidth;
  recipe.signalStatistics = decoded.signalStatistics();
  recipe.calibratedPreRepairMedian = result.preRepairMedian;
  recipe.displayWindowPresets = decoded.presets;
  recipe.payloadURL = made.capture.payloadPath;

  // The delivery step renders the picture and reads the manifest itself.
  CaptureDeliveryJob job;
  job.captureFolder = made.destination;
  job.applicationSupport = made.base;
  job.archiveFolder = made.archive();
  job.result = calibration.result;
  job.decoded = decoded.image;
  job.payload = decoded.payload;
  job.renderSnapshot = [request] { return renderDisplayBitmap(request, std::nullopt, {}); };
  job.recipeInputs = recipe;
  const CaptureDeliveryOutcome outcome = runCaptureDeliveryStep(job);
  if (!outcome.published) throw std::runtime_error("nothing was delivered");
}

double directStagesSeconds() {
  static const double fastest = [] {
    double best = 1e9;
    for (int run = 0; run < kRuns; ++run) {
      const Clock::time_point start = Clock::now();
      directStages();
      best = std::min(best, secondsSince(start));
      emptyFolder(folders().destination);
      emptyFolder(folders().archive());
    }
    return best;
  }();
  return fastest;
}

class CanvasPresenter final : public WindowCanvasPresenter {
 public:
  using WindowCanvasPresenter::WindowCanvasPresenter;

  // Where a road starts from: the picture shown before it.
  void rememberPicture() { before_ = renderer().renderedPicture(); }

  // A render of the calibrated pixels newer than the remembered picture has
  // come back to the canvas.
  [[nodiscard]] bool showsNewCalibratedPicture() const {
    const std::shared_ptr<const OstrelDisplaySnapshot> picture = renderer().renderedPicture();
    return canvas().showsCalibratedPixels() && !renderer().processing() && picture != nullptr && picture != before_;
  }

 private:
  std::shared_ptr<const OstrelDisplaySnapshot> before_;
};

// Cycle 1 of a continuous run, committed, its target saved and the sensor's
// profile held for it, nothing reported yet. Returns the launch's number.
std::uint64_t commitFirstCycle(OstrelStudioController& controller) {
  const CaptureRoadFolders& made = folders();
  ControllerState& run = controller.mutableState();
  run.cycle.resetForNewCycle();
  run.automatic = AutomaticRunState{};
  run.delivery = CaptureDelivery{};
  run.presentation.endPostCaptureWork();
  run.presentation.failDecode();
  run.receiver.discardUnendedProgress();
  run.receiver.forgetStopRequest();
  run.receiver.beginCapture();
  run.receiver.beginSession(made.capture.sessionFolder);
  run.receiver.captureInto(made.capture.cycleFolder);
  run.launch.automaticAcquisitionEnabled = true;

  AutomaticRunState& automatic = run.automatic;
  // The run as the receiver's reports leave it once the cycle's target is
  // committed.
  automatic.beginStreaming();
  automatic.markFirstUndocked();
  automatic.announceCycle(kCycle, made.capture.cycleFolder, false);
  static_cast<void>(automatic.commitPendingCycle());

  run.calibration.holdForSession(made.profile);
  run.calibration.acceptForCapture(made.profile, made.capture.cycleFolder);
  run.delivery.fixDestination(made.destination, 0);
  return controller.receiverSupervisor().beginLaunch();
}

// A task's origin without its functions' parameter lists, which name every
// type in full: "f(...)::{lambda()#1}".
std::string shortOrigin(const std::string& origin) {
  std::string shown;
  int depth = 0;
  for (std::size_t i = 0; i < origin.size(); ++i) {
    const char c = origin[i];
    if (c == '(' && depth == 0 && i + 1 < origin.size() && origin[i + 1] != ')') {
      shown += "(...)";
      ++depth;
    } else if (depth > 0) {
      if (c == '(') ++depth;
      if (c == ')') --depth;
    } else {
      shown += c;
    }
  }
  return shown;
}

// Per origin: how many tasks, their median and longest; those over a frame
// are marked.
void printMainTasks(const std::vector<TimedMainTask>& tasks) {
  std::map<std::string, std::vector<double>> byOrigin;
  for (const TimedMainTask& task : tasks) byOrigin[shortOrigin(task.origin)].push_back(task.milliseconds);
  std::fprintf(stderr, "\nMain-queue tasks of %d capture roads (count, median ms, longest ms):\n", kRuns);
  for (auto& [origin, taken] : byOrigin) {
    std::sort(taken.begin(), taken.end());
    std::fprintf(stderr, "  %3zu %9.3f %9.3f%s  %s\n", taken.size(), taken[taken.size() / 2], taken.back(),
                 taken.back() > kFrameMilliseconds ? " OVER" : "     ", origin.c_str());
  }
}

template <class Work>
double millisecondsOf(const Work& work) {
  const Clock::time_point start = Clock::now();
  work();
  return secondsSince(start) * 1e3;
}

// What the main thread does today inside the road's longest task, timed
// alone: the full-size render of the calibrated picture for the delivery,
// the payload read again for it, and the manifest read for its recipe.
void printOffMainThreadPieces(const CanvasPresenter& presenter) {
  WorkspaceCanvas& canvas = *presenter.workspaceCanvas();
  const fs::path& payload = folders().capture.payloadPath;
  // The pieces of work the delivery's background step does, which once ran
  // on the main thread at the delivery's start.
  std::fprintf(stderr, "Work kept off the main thread by the delivery's background step, timed alone (ms):\n");
  std::fprintf(stderr, "  %9.3f  full-size calibrated render (calibratedDisplayBitmap)\n",
               millisecondsOf([&] { benchmark::DoNotOptimize(canvas.calibratedDisplayBitmap()); }));
  std::fprintf(stderr, "  %9.3f  payload read, now done once by the decode (readSmallRegularFile)\n",
               millisecondsOf([&] { benchmark::DoNotOptimize(readSmallRegularFile(payload, kCapturePayloadReadLimit)); }));
  std::fprintf(stderr, "  %9.3f  manifest read for the recipe (readCaptureManifestBeside)\n",
               millisecondsOf([&] { benchmark::DoNotOptimize(readCaptureManifestBeside(payload)); }));
}

struct RoadTimes {
  double canvas = 0;  // seconds from the line
  double delivered = 0;
};

void BM_DirectStages(benchmark::State& state) {
  for (auto _ : state) {
    directStages();
    state.PauseTiming();
    emptyFolder(folders().destination);
    emptyFolder(folders().archive());
    state.ResumeTiming();
  }
  state.counters["fastest_ms"] = directStagesSeconds() * 1e3;
}
BENCHMARK(BM_DirectStages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

void BM_CaptureFinishedRoad(benchmark::State& state) {
  const CaptureRoadFolders& made = folders();
  TimedMainQueue executor;
  CanvasPresenter presenter(executor);
  const std::shared_ptr<OstrelStudioController> controller = OstrelStudioController::create(
      ControllerServices{executor, systemStudioClock(), presenter, systemLog(), nullptr, ApplicationFacts{}, nullptr});
  const auto background =
      std::make_shared<ThreadPoolBackgroundQueue>(std::max(2U, std::thread::hardware_concurrency()));
  controller->setCaptureServices(CaptureServices{background, made.store, nullptr, made.base});
  const std::string line = captureFinishedLine(kCycle);

  std::optional<RoadTimes> fastest;
  std::vector<TimedMainTask> tasks;
  for (auto _ : state) {
    state.PauseTiming();
    emptyFolder(made.destination);
    emptyFolder(made.archive());
    const std::uint64_t launch = commitFirstCycle(*controller);
    presenter.rememberPicture();
    executor.startRecording();
    state.ResumeTiming();

    const Clock::time_point start = Clock::now();
    std::optional<double> canvasAt;
    std::optional<double> deliveredAt;
    executor.post([&] { controller->consumeProgressData(line, launch); });
    const bool ended = executor.runUntil(
        [&] {
          if (!canvasAt && presenter.showsNewCalibratedPicture()) canvasAt = secondsSince(start);
          const AutomaticRunState& automatic = controller->state().automatic;
          if (!deliveredAt && automatic.deliveredCycleIndex() == kCycle) deliveredAt = secondsSince(start);
          if (!deliveredAt && !controller->state().delivery.deliveryActive() && automatic.paused()) return true;
          return canvasAt && deliveredAt;
        },
        kWaitLimit);
    if (!ended || !canvasAt || !deliveredAt || entryCount(made.destination) != 1) {
      state.SkipWithError(!ended    ? "the road did not end"
                          : !canvasAt ? "the calibrated picture did not appear"
                                      : "the capture was not delivered");
      return;
    }
    const RoadTimes times{*canvasAt, *deliveredAt};
    if (!fastest || times.delivered < fastest->delivered) fastest = times;
    tasks.insert(tasks.end(), executor.ran().begin(), executor.ran().end());
  }

  printMainTasks(tasks);
  printOffMainThreadPieces(presenter);
  const auto longest = std::max_element(tasks.begin(), tasks.end(), [](const auto& a, const auto& b) {
    return a.milliseconds < b.milliseconds;
  });
  const double direct = directStagesSeconds();
  state.counters["canvas_ms"] = fastest->canvas * 1e3;
  state.counters["delivered_ms"] = fastest->delivered * 1e3;
  state.counters["direct_ms"] = direct * 1e3;
  state.counters["vs_direct"] = fastest->delivered / direct;
  state.counters["longest_main_task_ms"] = longest != tasks.end() ? longest->milliseconds : 0;
  state.counters["main_tasks_over_16ms"] =
      static_cast<double>(std::count_if(tasks.begin(), tasks.end(), [](const TimedMainTask& task) {
        return task.milliseconds > kFrameMilliseconds;
      }));
}
BENCHMARK(BM_CaptureFinishedRoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

}  // namespace
