// What a caller of the diagnostics journal pays while the writer is held in
// a slow synchronisation (every fsync takes 200 ms, as on a busy or network
// disk): the latency of recordEvent, median and 99th percentile, beside that
// of a bare push onto a serial queue whose thread is busy, in the same run.
// The caller must never wait for the disk. The last benchmark takes both
// samples alternately in one run and sets the record call's 99th percentile
// beside the push's.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/json_length.h"
#include "common/unicode_text.h"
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

double nanosecondsOf(const std::chrono::steady_clock::duration& elapsed) {
  return std::chrono::duration<double, std::nano>(elapsed).count();
}

double percentileOf(std::vector<double>& nanoseconds, double fraction) {
  std::sort(nanoseconds.begin(), nanoseconds.end());
  return nanoseconds[static_cast<std::size_t>(fraction * static_cast<double>(nanoseconds.size() - 1))];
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

// A journal in `folder` whose writer synchronises through `files`, with
// room for every record of the run while the writer waits.
JournalOptions slowJournalOptions(SlowSynchronisation& files) {
  JournalOptions options;
  options.files = &files;
  options.maxQueuedBytes = 64ULL << 20;
  options.maxFileBytes = 1ULL << 30;
  return options;
}

std::shared_ptr<PrivateStorageRoot> storageIn(const ScratchFolder& folder) {
  return std::make_shared<PrivateStorageRoot>(ostrel::PrivateStorageEnvironment{folder.path().string(), std::nullopt});
}

// A record the size of the controller's own: the context and a few fields.
Json controllerSizedFields() {
  return Json{{"receiverSessionId", "session-5c1d4c0e-7c53-4fb0-9a57-3cd6a1a4f0aa"},
              {"taskGeneration", 3},
              {"cycleIndex", 2},
              {"decodeGeneration", 5},
              {"outcome", "complete"},
              {"exitStatus", 0},
              {"elapsedSeconds", 12.25}};
}

void BM_RecordEventWhileTheWriterSynchronisesSlowly(benchmark::State& state) {
  ScratchFolder folder;
  SlowSynchronisation files;
  OstrelApplicationJournal journal(storageIn(folder), std::filesystem::path(kDiagnosticsFolderName),
                                   slowJournalOptions(files));
  const Json fields = controllerSizedFields();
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

// One record call, then one push onto a serial queue of the journal's kind
// whose thread is busy, then the measurement of a record that the caller's
// thread must make before it may accept it (the name's UTF-16 length and the
// fields' serialised length), and so on: all three see the same machine at
// the same moments. "record_vs_push_p99" is the record call's 99th
// percentile over the push's.
void BM_RecordEventBesideABarePush(benchmark::State& state) {
  ScratchFolder folder;
  SlowSynchronisation files;
  OstrelApplicationJournal journal(storageIn(folder), std::filesystem::path(kDiagnosticsFolderName),
                                   slowJournalOptions(files));
  SerialQueue queue("bench.bare-queue", "bench");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  queue.post([released] { released.wait(); });

  const Json fields = controllerSizedFields();
  std::vector<double> records;
  std::vector<double> pushes;
  std::vector<double> measures;
  records.reserve(kSamples);
  pushes.reserve(kSamples);
  measures.reserve(kSamples);
  for (auto _ : state) {
    Json record = fields;
    auto start = std::chrono::steady_clock::now();
    journal.recordEvent("receiver_progress", std::move(record));
    const double recordTaken = nanosecondsOf(std::chrono::steady_clock::now() - start);
    start = std::chrono::steady_clock::now();
    queue.post([] {});
    const double pushTaken = nanosecondsOf(std::chrono::steady_clock::now() - start);
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ostrel::utf16Length("receiver_progress"));
    benchmark::DoNotOptimize(ostrel::serializedJSONLength(fields, nullptr));
    const double measureTaken = nanosecondsOf(std::chrono::steady_clock::now() - start);
    records.push_back(recordTaken);
    pushes.push_back(pushTaken);
    measures.push_back(measureTaken);
    state.SetIterationTime((recordTaken + pushTaken) / 1e9);
  }
  release.set_value();
  const double recordP99 = percentileOf(records, 0.99);
  const double pushP99 = percentileOf(pushes, 0.99);
  state.counters["record_median_ns"] = percentileOf(records, 0.5);
  state.counters["record_p99_ns"] = recordP99;
  state.counters["push_median_ns"] = percentileOf(pushes, 0.5);
  state.counters["push_p99_ns"] = pushP99;
  state.counters["record_vs_push_p99"] = recordP99 / pushP99;
  state.counters["measure_median_ns"] = percentileOf(measures, 0.5);
  state.counters["measure_p99_ns"] = percentileOf(measures, 0.99);
  state.counters["dropped"] = static_cast<double>(journal.droppedRecordCount());
  files.speedUp();
  journal.finishAndWait();
}
BENCHMARK(BM_RecordEventBesideABarePush)->Iterations(kSamples)->UseManualTime();

}  // namespace
