// What a caller of the diagnostics journal pays while the writer is held in
// a slow synchronisation (every fsync takes 200 ms, as on a busy or network
// disk): the latency of recordEvent, median and 99th percentile, beside that
// of a bare push onto a serial queue whose thread is busy, in the same run.
// The caller must never wait for the disk.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "common/json.h"
#include "studio/journal/application_journal.h"
#include "studio/runtime/serial_queue.h"

namespace {

using ostrel::Json;
using namespace ostrel::studio;

constexpr auto kSlowSynchronisation = std::chrono::milliseconds(200);
constexpr int kSamples = 20000;

class SlowSynchronisation final : public ostrel::FileOperations {
 public:
  int fsync(int fd) override {
    if (slow_.load()) std::this_thread::sleep_for(kSlowSynchronisation);
    return FileOperations::fsync(fd);
  }
  // Lets the writer catch up once the measurement is over.
  void speedUp() { slow_.store(false); }

 private:
  std::atomic<bool> slow_{true};
};

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-journal-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Times each call of `call` (after an untimed `prepare`) and reports the
// median and the 99th percentile.
template <class Prepare, class Call>
void timeEachCall(benchmark::State& state, Prepare prepare, Call call) {
  std::vector<double> nanoseconds;
  nanoseconds.reserve(kSamples);
  for (auto _ : state) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    call();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const double taken = std::chrono::duration<double, std::nano>(elapsed).count();
    nanoseconds.push_back(taken);
    state.SetIterationTime(taken / 1e9);
  }
  std::sort(nanoseconds.begin(), nanoseconds.end());
  auto percentile = [&nanoseconds](double fraction) {
    return nanoseconds[static_cast<std::size_t>(fraction * static_cast<double>(nanoseconds.size() - 1))];
  };
  state.counters["median_ns"] = percentile(0.5);
  state.counters["p99_ns"] = percentile(0.99);
  state.counters["max_ns"] = nanoseconds.back();
}

void BM_BareQueuePushWhileItsThreadIsBusy(benchmark::State& state) {
  SerialQueue queue("bench.bare-queue", "bench");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  queue.post([released] { released.wait(); });
  timeEachCall(
      state, [] {}, [&queue] { queue.post([] {}); });
  release.set_value();
}
BENCHMARK(BM_BareQueuePushWhileItsThreadIsBusy)->Iterations(kSamples)->UseManualTime();

void BM_RecordEventWhileTheWriterSynchronisesSlowly(benchmark::State& state) {
  ScratchFolder folder;
  SlowSynchronisation files;
  JournalOptions options;
  options.files = &files;
  options.maxQueuedBytes = 64ULL << 20;  // every record of the run fits while the writer waits
  options.maxFileBytes = 1ULL << 30;
  OstrelApplicationJournal journal(
      std::make_shared<PrivateStorageRoot>(ostrel::PrivateStorageEnvironment{folder.path().string(), std::nullopt}),
      std::filesystem::path(kDiagnosticsFolderName), options);
  // A record the size of the controller's own: the context and a few fields.
  const Json fields{{"receiverSessionId", "session-5c1d4c0e-7c53-4fb0-9a57-3cd6a1a4f0aa"},
                    {"taskGeneration", 3},
                    {"cycleIndex", 2},
                    {"decodeGeneration", 5},
                    {"outcome", "complete"},
                    {"exitStatus", 0},
                    {"elapsedSeconds", 12.25}};
  // The caller hands over a record it built, as the controller does.
  Json record;
  timeEachCall(
      state, [&record, &fields] { record = fields; },
      [&journal, &record] { journal.recordEvent("receiver_progress", std::move(record)); });
  state.counters["dropped"] = static_cast<double>(journal.droppedRecordCount());
  files.speedUp();
  journal.finishAndWait();
}
BENCHMARK(BM_RecordEventWhileTheWriterSynchronisesSlowly)->Iterations(kSamples)->UseManualTime();

}  // namespace
