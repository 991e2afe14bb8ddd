/*
 * Takes chunks of stderr text from callers and hands them to a spool that is opened, written and
 * finished on one writer queue. Callers share only the queue cost, the dropped byte count and the
 * two stop flags with the writer, under a lock. The finishing task runs behind the accepted chunks
 * and reports the totals.
 */
#include "studio/journal/async_helper_stderr_spool.h"

#include <string>
#include <utility>

#include "common/json.h"
#include "common/system_error.h"
#include "studio/journal/application_error_summary.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kWriterQueueLabel = "org.ostrel.studio.helper-stderr";
constexpr int kUnexplainedOpenFailureCode = 5;
constexpr std::string_view kUnexplainedOpenFailureStage = "open_stderr";
constexpr std::string_view kOpenFailureLogPrefix = "Ostrel async stderr spool could not be created (";

// An oversized length is charged the whole capacity without being added to the overhead, so the
// sum cannot wrap.
std::uint64_t costOf(std::size_t length) {
  return length > kStderrLongestQueuedChunk ? kStderrQueueCapacityCost : length + kStderrChunkOverheadCost;
}

}  // namespace

OstrelAsyncHelperStderrSpool::OstrelAsyncHelperStderrSpool(StderrSpoolLocation location, std::uint64_t maximumBytes,
                                                           StderrSpoolEnvironment environment)
    : location_(std::move(location)),
      maximumBytes_(maximumBytes),
      environment_(environment),
      writer_(std::string(kWriterQueueLabel), "spool") {
  // Queued before any chunk can be, so the spool has been tried by the time the first chunk is
  // written.
  writer_.post([this] { openSpool(); });
}

void OstrelAsyncHelperStderrSpool::openSpool() {
  Error error;
  spool_ = OstrelHelperStderrSpool::create(location_, maximumBytes_, environment_, &error);
  if (spool_) return;
  // An empty domain means no cause was given; a fixed code and stage keep the failure summary from
  // being empty.
  openFailure_ = error.domain.empty()
                     ? Json{{"code", kUnexplainedOpenFailureCode}, {"stage", kUnexplainedOpenFailureStage}}
                     : OstrelApplicationErrorSummary(&error);
  SystemLog& log = environment_.log != nullptr ? *environment_.log : systemLog();
  log.error(std::string(kOpenFailureLogPrefix) + std::to_string(error.code) + ")");
}

void OstrelAsyncHelperStderrSpool::appendData(std::string_view bytes) {
  if (bytes.empty()) return;
  const std::uint64_t cost = costOf(bytes.size());
  {
    const std::lock_guard guard(lock_);
    // overflowed_ is never cleared, so chunks stay refused even after the queue drains and the
    // text does not resume after a gap.
    const bool refused = finishing_ || overflowed_ || bytes.size() > kStderrLongestQueuedChunk ||
                         queuedCost_ + cost > kStderrQueueCapacityCost;
    if (refused) {
      droppedBytes_ += bytes.size();
      // Only the first overflow queues the note, behind the chunks already accepted. Bytes that
      // come after finishing began are counted as dropped but do not set the overflow flag.
      if (finishing_ || overflowed_) return;
      overflowed_ = true;
      writer_.post([this] {
        if (spool_) spool_->appendData(kStderrQueueLimitNote);
      });
      return;
    }
    queuedCost_ += cost;
    // Posted under the lock, so that chunks reach the writer in the order they were accepted.
    writer_.post([this, chunk = std::string(bytes), cost] { writeQueued(chunk, cost); });
  }
}

// The cost is given back only after the write, so the chunk in hand still counts against the
// capacity. It is given back without a spool too.
void OstrelAsyncHelperStderrSpool::writeQueued(const std::string& chunk, std::uint64_t cost) {
  if (spool_) spool_->appendData(chunk);
  const std::lock_guard guard(lock_);
  queuedCost_ -= cost;
}

void OstrelAsyncHelperStderrSpool::finishWithCompletion(std::function<void(const StderrSpoolCompletion&)> completion) {
  const std::lock_guard guard(lock_);
  // Set under the same lock as the post, so no chunk can be accepted behind the finishing task.
  finishing_ = true;
  writer_.post([this, completion = std::move(completion)] { finishOnWriter(completion); });
}

void OstrelAsyncHelperStderrSpool::finishOnWriter(const std::function<void(const StderrSpoolCompletion&)>& completion) {
  // A repeated finish skips this step but still builds a record and calls its own completion.
  if (!finished_ && spool_) spool_->finish();
  finished_ = true;
  std::uint64_t dropped = 0;
  bool overflowed = false;
  {
    const std::lock_guard guard(lock_);
    dropped = droppedBytes_;
    overflowed = overflowed_;
  }
  Json failure = Json::object();
  if (openFailure_) {
    failure = *openFailure_;
  } else if (spool_ && spool_->failureSummary()) {
    failure = spool_->failureSummary()->toJson();
  }
  const bool truncated = overflowed || (spool_ && spool_->truncated());
  const StderrSpoolCompletion record{{"bytesWritten", spool_ ? spool_->bytesWritten() : 0},
                                     {"truncated", truncated ? 1 : 0},
                                     {"failureSummary", std::move(failure)},
                                     {"droppedBytes", dropped},
                                     {"queueOverflow", overflowed}};
  // Called with the lock released, so the completion may call back into this object.
  if (completion) completion(record);
}

}  // namespace ostrel::studio
