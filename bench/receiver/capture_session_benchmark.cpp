// One wireless capture cycle on the in-process simulated dock with a
// full-size payload delivered as fast as the simulator can: the receiver's
// CPU time per capture, the time from the end of reception (the terminal
// frame) to the `capture_finished` record, which includes both SHA-256
// digests, the evidence files, the journal, the manifest and their fsyncs,
// and, as the limit, writing and fsyncing the same bytes once.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/small_file.h"
#include "common/unique_fd.h"
#include "tests/support/capture/capture_scenario.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_CaptureCycle(benchmark::State& state) {
  double finishingSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ostrel::fixtures::CaptureScenario scenario;
    scenario.scriptLiftAndExpose(1.0, 12.0);
    Clock::time_point receptionEnded{};
    Clock::time_point finished{};
    scenario.services.milestoneObserver = [&](const ostrel::CaptureMilestone& milestone) {
      if (milestone.name == "reception_ended") receptionEnded = Clock::now();
      if (milestone.name == "capture_finished") finished = Clock::now();
    };
    state.ResumeTiming();
    const ostrel::fixtures::CaptureRunResult result = scenario.run(false);
    state.PauseTiming();
    if (result.status != 0) state.SkipWithError("the capture did not complete");
    finishingSeconds += std::chrono::duration<double>(finished - receptionEnded).count();
    state.ResumeTiming();
  }
  state.counters["terminal_to_finished_ms"] =
      benchmark::Counter(finishingSeconds * 1e3 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CaptureCycle)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(5);

// The limit: the stream and the payload written and fsynced once, and their folder.
void BM_WriteAndSyncSameBytesOnce(benchmark::State& state) {
  const std::vector<std::uint8_t>& payload = ostrel::fixtures::capturePhantomPayload();
  const std::size_t streamBytes = payload.size() + payload.size() / 30;  // frame headers and terminal
  const std::vector<std::uint8_t> stream(streamBytes, 0x5A);
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/ostrel-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::filesystem::path folder(pattern);
  int round = 0;
  for (auto _ : state) {
    const std::filesystem::path cycle = folder / std::to_string(round++);
    std::filesystem::create_directory(cycle);
    for (const auto& [name, bytes] : {std::pair{"stream", &stream}, std::pair{"payload", &payload}}) {
      ostrel::UniqueFd fd(::open((cycle / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (!fd || ostrel::writeFully(fd.get(), bytes->data(), bytes->size()) != 0 || ::fsync(fd.get()) != 0) {
        state.SkipWithError("write failed");
      }
    }
    ostrel::UniqueFd directory(::open(cycle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory || ::fsync(directory.get()) != 0) state.SkipWithError("folder fsync failed");
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WriteAndSyncSameBytesOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
