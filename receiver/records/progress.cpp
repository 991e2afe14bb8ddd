#include "receiver/records/progress.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "common/timestamp.h"
#include "protocol/progress_events.h"

namespace ostrel::receiver {
namespace {

// Written once by the entry point before any other thread exists; atomic so
// that a late reader on another thread is still well defined.
std::atomic<bool> progressEnabled{false};

}  // namespace

ProgressSink ProgressSink::standardError() { return ProgressSink(STDERR_FILENO); }

void ProgressSink::emit(std::string_view event, const Json& fields) const {
  if (!enabled()) return;
  writeProgressLine(fd_, event, &fields);
}

std::optional<std::string> OstrelProgressJSON(std::string_view event, const Json* fields) {
  return OstrelProgressJSON(event, fields, currentUTCTimestamp());
}

std::optional<std::string> OstrelProgressJSON(std::string_view event, const Json* fields,
                                              const std::string& timestampUTC) {
  return protocol::encodeProgressRecord(event, fields, timestampUTC);
}

void writeProgressLine(int fd, std::string_view event, const Json* fields) {
  const std::optional<std::string> line = protocol::makeProgressLine(event, fields, currentUTCTimestamp());
  if (!line) return;

  // The standard-error stream's lock keeps the line whole among every write
  // to standard error in this process; buffered operator messages go first.
  flockfile(stderr);
  std::fflush(stderr);
  std::size_t done = 0;
  while (done < line->size()) {
    const ssize_t wrote = ::write(fd, line->data() + done, line->size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;  // a vanished reader: ignored
    done += static_cast<std::size_t>(wrote);
  }
  funlockfile(stderr);
}

void OstrelSetProgressEnabled(bool enabled) { progressEnabled.store(enabled); }
bool OstrelProgressEnabled() { return progressEnabled.load(); }

void OstrelEmitProgress(std::string_view event, const Json& fields) {
  if (!OstrelProgressEnabled()) return;
  writeProgressLine(STDERR_FILENO, event, &fields);
}

}  // namespace ostrel::receiver
