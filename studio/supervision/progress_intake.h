#pragma once

// The studio's intake of a progress-reporting receiver's standard error: the
// chunks its reader hands over, in stream order, are reassembled into lines
// in a bounded buffer; each line is read (progress_line_reader.h) and each
// record routed to the continuous run's cycle handler or to the progress-record
// handler. Whatever claims to be progress and cannot be trusted, and a tail
// that outgrows the buffer, revokes instead.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"
#include "protocol/progress_events.h"

namespace ostrel::studio {

// The unterminated tail may grow to this many bytes; one byte more discards
// it. So the longest line is one byte shorter than the reader's limit.
inline constexpr std::size_t kProgressPendingLimitBytes = protocol::kMaximumProgressLineBytes;

enum class ProgressRoute {
  AutomaticCycle,  // the continuous run's own cycle records
  ProgressRecord,  // everything else
};

// In a continuous run "cycle_waiting", "cycle_ready" and "capture_finished"
// belong to the cycle handler; every other record, and all of them outside a
// continuous run, to the progress-record handler.
[[nodiscard]] ProgressRoute progressRouteFor(const Json& record, bool automaticStreaming);

// What the intake reads and calls while it works through a chunk. The
// answers may change between lines: a record handled earlier in a chunk may
// change the run's state for the lines after it.
class ProgressRecordTargets {
 public:
  virtual ~ProgressRecordTargets() = default;

  [[nodiscard]] virtual bool automaticStreaming() const = 0;
  // Whether the buffer still belongs to the launch the chunk came from. A
  // handler that starts a newer launch gives that launch a fresh buffer; the
  // rest of the chunk is then left alone.
  [[nodiscard]] virtual bool launchStillCurrent() const = 0;

  virtual void applyAutomaticCycleRecord(const Json& record) = 0;
  virtual void applyProgressRecord(const Json& record) = 0;
  // Called after every routed record.
  virtual void refreshCaptureFooter() = 0;
  virtual void revokeMalformedProgress() = 0;
};

// Appends `chunk` to `pending`, the unterminated tail of the stream. When the
// whole buffer is then over the limit it is emptied and progress revoked,
// before any line is taken out. Otherwise every line that has its newline now
// is handled, in order; the bytes after the last newline stay in `pending`.
// Lines taken out leave `pending` when the chunk is done.
void consumeProgressChunk(std::string& pending, std::string_view chunk, ProgressRecordTargets& targets);

}  // namespace ostrel::studio
