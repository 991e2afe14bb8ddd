// The receiver's standard error arriving at 50 MB/s through a pipe: the
// reader's longest stall (the longest time from one read returning to the
// next read starting) while it hands every chunk to the log's asynchronous
// front, beside a bare read loop on the same kind of pipe fed the same way.
// Once with the disk as it is and once made slow (every fsync takes 20 ms),
// where the front must refuse bytes rather than make the reader wait; the
// counters check that every byte read is either in the file or counted as
// dropped.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/unique_fd.h"
#include "studio/journal/async_helper_stderr_spool.h"
#include "studio/journal/helper_stderr_spool.h"

namespace {

using namespace ostrel::studio;
using Clock = std::chrono::steady_clock;

constexpr double kBytesPerSecond = 50e6;
constexpr std::size_t kWriteBytes = 16'384;
constexpr std::size_t kTotalBytes = 50'000'000;  // one second of output
constexpr std::size_t kReadBytes = 65'536;
constexpr auto kSlowSynchronisation = std::chrono::milliseconds(20);

// The system's calls, with every fsync held kSlowSynchronisation when slow.
class Disk final : public ostrel::FileOperations {
 public:
  explicit Disk(bool slow) : slow_(slow) {}
  int fsync(int fd) override {
    if (slow_) std::this_thread::sleep_for(kSlowSynchronisation);
    return FileOperations::fsync(fd);
  }

 private:
  const bool slow_;
};

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-spool-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directory(path_ / "session");
    ::chmod((path_ / "session").c_str(), 0700);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes kTotalBytes into `fd` at 50 MB/s, then closes it.
std::thread pacedWriter(ostrel::UniqueFd fd) {
  return std::thread([fd = std::move(fd)] {
    const std::string chunk(kWriteBytes, 'e');
    const Clock::time_point start = Clock::now();
    for (std::size_t sent = 0; sent < kTotalBytes; sent += kWriteBytes) {
      const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(static_cast<double>(sent) / kBytesPerSecond));
      std::this_thread::sleep_until(due);
      for (std::size_t offset = 0; offset < chunk.size();) {
        const ssize_t written = ::write(fd.get(), chunk.data() + offset, chunk.size() - offset);
        if (written <= 0) return;
        offset += static_cast<std::size_t>(written);
      }
    }
  });
}

struct ReadLoopResult {
  double longestStallSeconds = 0;
  std::uint64_t bytesRead = 0;
};

// Reads `fd` to its end, handing each chunk to `take`; measures the longest
// time between a read returning and the next one starting.
template <class Take>
ReadLoopResult readToEnd(int fd, Take take) {
  ReadLoopResult result;
  std::vector<char> buffer(kReadBytes);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    const Clock::time_point returned = Clock::now();
    take(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    result.bytesRead += static_cast<std::uint64_t>(got);
    result.longestStallSeconds =
        std::max(result.longestStallSeconds, std::chrono::duration<double>(Clock::now() - returned).count());
  }
  return result;
}

ReadLoopResult runPipe(const std::function<void(std::string_view)>& take) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  ostrel::UniqueFd readEnd(ends[0]);
  std::thread writer = pacedWriter(ostrel::UniqueFd(ends[1]));
  const ReadLoopResult result = readToEnd(readEnd.get(), take);
  writer.join();
  return result;
}

void BM_BareReadLoop(benchmark::State& state) {
  double longest = 0;
  for (auto _ : state) {
    const ReadLoopResult result = runPipe([](std::string_view bytes) { benchmark::DoNotOptimize(bytes.data()); });
    longest = std::max(longest, result.longestStallSeconds);
  }
  state.counters["longest_stall_us"] = longest * 1e6;
}

void BM_ReaderWithSpool(benchmark::State& state) {
  double longest = 0;
  std::uint64_t dropped = 0;
  std::uint64_t written = 0;
  bool accounted = true;
  Disk files(state.range(0) != 0);
  for (auto _ : state) {
    ScratchFolder folder;
    auto spool = std::make_unique<OstrelAsyncHelperStderrSpool>(
        StderrSpoolLocation{folder.path(), "session", "receiver-stderr.log"}, 1ULL << 30,
        StderrSpoolEnvironment{&files, nullptr, nullptr});
    const ReadLoopResult result = runPipe([&](std::string_view bytes) { spool->appendData(bytes); });
    std::promise<ostrel::Json> completion;
    spool->finishWithCompletion([&](const ostrel::Json& record) { completion.set_value(record); });
    const ostrel::Json record = completion.get_future().get();
    spool.reset();
    longest = std::max(longest, result.longestStallSeconds);
    dropped = record["droppedBytes"].get<std::uint64_t>();
    const std::uint64_t noteBytes = record["queueOverflow"].get<bool>() ? kStderrQueueLimitNote.size() : 0;
    written = record["bytesWritten"].get<std::uint64_t>() - noteBytes;
    accounted = accounted && written + dropped == result.bytesRead &&
                std::filesystem::file_size(folder.path() / "session" / "receiver-stderr.log") ==
                    record["bytesWritten"].get<std::uint64_t>();
  }
  state.counters["longest_stall_us"] = longest * 1e6;
  state.counters["bytes_written"] = static_cast<double>(written);
  state.counters["bytes_dropped"] = static_cast<double>(dropped);
  state.counters["drop_count_exact"] = accounted ? 1 : 0;
}

BENCHMARK(BM_BareReadLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Argument: 0 for the disk as it is, 1 for the slow one.
BENCHMARK(BM_ReaderWithSpool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
