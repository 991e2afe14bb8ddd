#include "receiver/records/progress.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/timestamp.h"
#include "protocol/progress_events.h"

namespace ostrel::receiver {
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

}  // namespace ostrel::receiver
