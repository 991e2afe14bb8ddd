#include "studio/supervision/progress_intake.h"

#include "common/json.h"
#include "studio/supervision/progress_line_reader.h"

namespace ostrel::studio {
namespace {

bool isCycleEvent(std::string_view event) {
  return event == protocol::event::kCycleWaiting || event == protocol::event::kCycleReady ||
         event == protocol::event::kCaptureFinished;
}

void handleLine(std::string_view line, ProgressRecordTargets& targets) {
  const ProgressLineReading reading = readProgressLine(line);
  switch (reading.kind) {
    case ProgressLineKind::Ignored:
      return;
    case ProgressLineKind::Malformed:
      return targets.revokeMalformedProgress();
    case ProgressLineKind::Record:
      if (progressRouteFor(reading.record, targets.automaticStreaming()) == ProgressRoute::AutomaticCycle) {
        targets.applyAutomaticCycleRecord(reading.record);
      } else {
        targets.applyProgressRecord(reading.record);
      }
      return targets.refreshCaptureFooter();
  }
}

}  // namespace

ProgressRoute progressRouteFor(const Json& record, bool automaticStreaming) {
  if (!automaticStreaming) return ProgressRoute::ProgressRecord;
  const Json* event = jsonMember(record, protocol::progress_key::kEvent);
  if (event == nullptr || !event->is_string()) return ProgressRoute::ProgressRecord;
  return isCycleEvent(event->get_ref<const std::string&>()) ? ProgressRoute::AutomaticCycle
                                                            : ProgressRoute::ProgressRecord;
}

void consumeProgressChunk(std::string& pending, std::string_view chunk, ProgressRecordTargets& targets) {
  // The limit holds for the whole buffer with the chunk appended, so a chunk
  // that would take it over is never copied in.
  if (pending.size() > kProgressPendingLimitBytes || chunk.size() > kProgressPendingLimitBytes - pending.size()) {
    std::string().swap(pending);
    return targets.revokeMalformedProgress();
  }
  pending.append(chunk);

  // Lines are taken by position and the handled ones dropped once at the
  // end, so a chunk of many short lines costs one pass over the buffer.
  std::size_t start = 0;
  for (std::size_t newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n', start)) {
    const std::string_view line(pending.data() + start, newline - start);
    start = newline + 1;
    handleLine(line, targets);
    if (!targets.launchStillCurrent()) return;
  }
  pending.erase(0, start);
}

}  // namespace ostrel::studio
