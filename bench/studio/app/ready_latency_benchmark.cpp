// How long a receiver's "sensor_ready" takes to become Ready on the
// workspace. A stand-in continuous receiver, started through the
// controller's own launch (the process spawner, the standard-error reader
// thread and its log spool), writes the line with the receiver's own progress
// writer each time the benchmark sends a byte to its standard input; the line
// crosses to a Qt main queue (a QCoreApplication event loop, no display),
// where the progress parser and the record rules take it until the
// controller sets phase Ready through the presenter.
//
// The time of each iteration runs from the stand-in's CLOCK_MONOTONIC stamp,
// taken just before it writes the line, to the presenter's phase call on the
// main thread. "from_poke" runs from just before the byte is sent instead: an
// upper bound that also holds the stand-in's wake-up. Between iterations the
// run is set back to Sensor busy by a "readiness_revoked" record, so each
// "sensor_ready" really changes the phase.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/studio/app/ready_stamp.h"
#include "common/json.h"
#include "common/timestamp.h"
#include "common/unique_fd.h"
#include "protocol/manifest_keys.h"
#include "protocol/progress_events.h"
#include "protocol/receiver_command_line.h"
#include "studio/app/qt_main_executor.h"
#include "studio/controller/studio_controller.h"
#include "studio/ports/capture_phase.h"
#include "studio/ports/windowless_presenter.h"
#include "studio/runtime/system_log.h"
#include "studio/supervision/receiver_launch_kind.h"

namespace {

using namespace ostrel;
using namespace ostrel::studio;
namespace fs = std::filesystem;

constexpr int kIterations = 400;
// Untimed rounds first, so the stand-in has started and every path is warm.
constexpr int kWarmUpRounds = 5;
// Far beyond any latency worth measuring; reaching it is a failure.
constexpr std::chrono::milliseconds kWaitLimit{5000};
constexpr std::string_view kPoke = "\n";

// The session folder of the run, private like the studio's, with the capture
// folder the stand-in keeps its stamp file in; removed at the end.
class SessionFolder {
 public:
  SessionFolder() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-ready-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    root_ = pattern;
    session_ = root_ / "session";
    capture_ = session_ / "capture";
    for (const fs::path& folder : {session_, capture_}) {
      if (::mkdir(folder.c_str(), S_IRWXU) != 0) throw std::runtime_error("cannot make " + folder.string());
    }
    stamps_ = UniqueFd(::open(stampPath().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!stamps_) throw std::runtime_error("cannot make " + stampPath().string());
  }
  ~SessionFolder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  SessionFolder(const SessionFolder&) = delete;
  SessionFolder& operator=(const SessionFolder&) = delete;

  const fs::path& session() const { return session_; }
  const fs::path& capture() const { return capture_; }
  fs::path stampPath() const { return capture_ / bench::kReadyStampFileName; }

  // The stand-in's latest stamp; it is stored before the line is written, so
  // it is there once the line has been seen.
  bench::ReadyStamp latestStamp() const {
    bench::ReadyStamp stamp;
    if (::pread(stamps_.get(), &stamp, sizeof stamp, 0) != static_cast<ssize_t>(sizeof stamp)) return {};
    return stamp;
  }

 private:
  fs::path root_;
  fs::path session_;
  fs::path capture_;
  UniqueFd stamps_;
};

// Notes the first Ready of each round and ends the event loop's wait.
class ReadyWatchingPresenter final : public WindowlessPresenter {
 public:
  explicit ReadyWatchingPresenter(QEventLoop& loop) : loop_(loop) {}

  void setStatusPhase(OstrelCapturePhase phase) override {
    if (phase != OstrelCapturePhase::kReady || readyAt_) return;
    readyAt_ = bench::monotonicNanoseconds();
    loop_.quit();
  }

  void startRound() { readyAt_.reset(); }
  [[nodiscard]] const std::optional<std::int64_t>& readyAt() const { return readyAt_; }

 private:
  QEventLoop& loop_;
  std::optional<std::int64_t> readyAt_;
};

// Runs the Qt main queue until `done` holds or the wait limit passes; the
// tasks that make it hold end the loop's wait themselves.
bool runMainQueueUntil(QEventLoop& loop, const std::function<bool()>& done) {
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(kWaitLimit);
  while (!done() && limit.isActive()) loop.exec();
  return done();
}

// The Qt main queue needs an application object; one serves every run.
void startApplication() {
  static int argc = 1;
  static char name[] = "studio_ready_latency_benchmark";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
}

Json readinessRevokedRecord() {
  return Json{{std::string(protocol::manifest::kSchemaVersion), protocol::kProgressSchemaVersion},
              {std::string(protocol::progress_key::kEvent), protocol::event::kReadinessRevoked},
              {std::string(protocol::progress_key::kTimestampUTC), currentUTCTimestamp()}};
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

struct RoundTimes {
  double fromWrite = 0;  // seconds
  double fromPoke = 0;
};

void BM_SensorReadyToReadyPhase(benchmark::State& state) {
  startApplication();
  QObject mainContext;
  QtMainExecutor executor(mainContext);
  QEventLoop loop;
  ReadyWatchingPresenter presenter(loop);
  SessionFolder folder;
  std::shared_ptr<OstrelStudioController> controller = OstrelStudioController::create(
      ControllerServices{executor, systemStudioClock(), presenter, systemLog(), nullptr, ApplicationFacts{}, nullptr});
  // The benchmark has no docked sensor to prove an identity with; the gate
  // is not on the path being timed.
  controller->setReceiverLaunchHooks(ReceiverLaunchHooks{[](const std::vector<std::string>&) { return true; }, {}, {}});

  // A continuous run of automatic mode whose cycle target is committed: the
  // state in which a "sensor_ready" shows Ready.
  ControllerState& run = controller->mutableState();
  run.launch.automaticAcquisitionEnabled = true;
  run.receiver.beginSession(folder.session());
  run.receiver.beginCapture();
  run.automatic.beginStreaming();
  run.automatic.announceCycle(0, std::nullopt, false);
  static_cast<void>(run.automatic.commitPendingCycle());

  std::optional<int> exitStatus;
  controller->launchTask(
      OSTREL_READY_STAND_IN_RECEIVER,
      protocol::continuousCaptureCommandLine(folder.capture().string(), (folder.session() / "identity.json").string()),
      true, [&](int status) {
        exitStatus = status;
        loop.quit();
      });

  std::uint64_t sequence = 0;
  std::string failure;
  const auto round = [&]() -> std::optional<RoundTimes> {
    controller->applyProgressRecord(readinessRevokedRecord());
    if (controller->captureStatus().capturePhase != OstrelCapturePhase::kSensorBusy) {
      failure = "the run did not return to Sensor busy";
      return std::nullopt;
    }
    presenter.startRound();
    Error error;
    const std::int64_t poked = bench::monotonicNanoseconds();
    if (!controller->writeAutomaticInput(kPoke, &error)) {
      failure = "the stand-in receiver took no input: " + error.debugString();
      return std::nullopt;
    }
    if (!runMainQueueUntil(loop, [&] { return presenter.readyAt().has_value() || exitStatus.has_value(); }) ||
        !presenter.readyAt()) {
      failure = exitStatus ? "the stand-in receiver ended with status " + std::to_string(*exitStatus)
                           : std::string("Ready did not appear");
      return std::nullopt;
    }
    const bench::ReadyStamp stamp = folder.latestStamp();
    if (stamp.sequence != ++sequence) {
      failure = "the stand-in's stamp is not the one of this round";
      return std::nullopt;
    }
    return RoundTimes{static_cast<double>(*presenter.readyAt() - stamp.monotonicNanoseconds) / 1e9,
                      static_cast<double>(*presenter.readyAt() - poked) / 1e9};
  };

  for (int warmUp = 0; warmUp < kWarmUpRounds && failure.empty(); ++warmUp) static_cast<void>(round());
  std::vector<double> fromWrite;
  std::vector<double> fromPoke;
  for (auto _ : state) {
    const std::optional<RoundTimes> times = failure.empty() ? round() : std::nullopt;
    if (!times) {
      state.SkipWithError(failure.c_str());
      break;
    }
    state.SetIterationTime(times->fromWrite);
    fromWrite.push_back(times->fromWrite);
    fromPoke.push_back(times->fromPoke);
  }

  // The stand-in ends with its input; its exit is awaited so that nothing of
  // the launch is still to come when the controller goes.
  controller->receiverSupervisor().closeInput();
  if (!runMainQueueUntil(loop, [&] { return exitStatus.has_value(); }) && failure.empty()) {
    state.SkipWithError("the stand-in receiver did not exit");
  }
  // Its reader thread, which spools the log, is joined with the controller.
  controller.reset();
  if (fromWrite.empty()) return;
  if (!fs::exists(folder.session() / kReceiverLaunch.spoolFileName))
    state.SkipWithError("the receiver's standard error was not logged");
  state.counters["median_us"] = percentile(fromWrite, 0.5) * 1e6;
  state.counters["p99_us"] = percentile(fromWrite, 0.99) * 1e6;
  state.counters["max_us"] = percentile(fromWrite, 1.0) * 1e6;
  state.counters["from_poke_median_us"] = percentile(fromPoke, 0.5) * 1e6;
  state.counters["from_poke_p99_us"] = percentile(fromPoke, 0.99) * 1e6;
}
BENCHMARK(BM_SensorReadyToReadyPhase)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(kIterations);

}  // namespace
