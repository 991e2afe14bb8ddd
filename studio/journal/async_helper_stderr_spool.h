#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "studio/journal/helper_stderr_spool.h"
#include "studio/runtime/serial_queue.h"

namespace ostrel::studio {

// The bytes of cost the front holds in flight; a chunk's cost is its length
// plus a fixed overhead, and a chunk too long to fit whole is refused.
inline constexpr std::uint64_t kStderrQueueCapacityCost = 262'144;
inline constexpr std::uint64_t kStderrChunkOverheadCost = 256;
inline constexpr std::uint64_t kStderrLongestQueuedChunk = kStderrQueueCapacityCost - kStderrChunkOverheadCost;

// What a finished spool stored, as journalled: "bytesWritten", "truncated"
// (1 or 0), "failureSummary" (an object, empty without a failure),
// "droppedBytes" and "queueOverflow" (a boolean).
using StderrSpoolCompletion = Json;

// The thread-safe front of a spool file: any thread hands it chunks and never
// waits for the disk. Chunks are written in the order they were accepted by
// one writer thread, which also creates the file. When the writer falls
// behind by more than the queue's capacity the front refuses that chunk and
// every later one (the queue-limit note marks where), and counts each byte it
// refused.
class OstrelAsyncHelperStderrSpool {
 public:
  // Returns at once; the file is created on the writer thread.
  OstrelAsyncHelperStderrSpool(StderrSpoolLocation location, std::uint64_t maximumBytes,
                               StderrSpoolEnvironment environment = {});
  // Runs what was accepted (and a pending completion) before it returns.
  ~OstrelAsyncHelperStderrSpool() = default;
  OstrelAsyncHelperStderrSpool(const OstrelAsyncHelperStderrSpool&) = delete;
  OstrelAsyncHelperStderrSpool& operator=(const OstrelAsyncHelperStderrSpool&) = delete;

  void appendData(std::string_view bytes);

  // Refuses every later chunk, finishes the file after every chunk accepted
  // before and then calls `completion` (may be empty) on the writer thread.
  void finishWithCompletion(std::function<void(const StderrSpoolCompletion&)> completion);

 private:
  void openSpool();
  void writeQueued(const std::string& chunk, std::uint64_t cost);
  void finishOnWriter(const std::function<void(const StderrSpoolCompletion&)>& completion);

  const StderrSpoolLocation location_;
  const std::uint64_t maximumBytes_;
  const StderrSpoolEnvironment environment_;

  // Shared with the callers' threads.
  std::mutex lock_;
  std::uint64_t queuedCost_ = 0;
  std::uint64_t droppedBytes_ = 0;
  bool overflowed_ = false;
  bool finishing_ = false;

  // The writer thread's own.
  bool finished_ = false;
  std::unique_ptr<OstrelHelperStderrSpool> spool_;
  std::optional<Json> openFailure_;

  // Last: destroyed first, so that the tasks it still runs find every other
  // member alive.
  SerialQueue writer_;
};

}  // namespace ostrel::studio
