#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace ostrel::receiver {

// Progress lines: the receiver's protocol to the studio on standard error.
// A line is "OSTREL_EVENT ", one compact sorted JSON object and a newline.
// Everything goes through the writer's filter in protocol/progress_events.h,
// which knows the allowed events and, per event, the allowed keys with their
// types and bounds.

// Where one run's progress lines go. A default sink writes nothing (the
// command line did not ask for progress); a sink on a descriptor writes each
// admitted record there as one line.
class ProgressSink {
 public:
  ProgressSink() = default;
  explicit ProgressSink(int fd) : fd_(fd) {}

  // The sink of a run that asked for progress: standard error.
  static ProgressSink standardError();

  bool enabled() const { return fd_ >= 0; }

  // Writes one line when enabled and the filter admits the record; otherwise
  // nothing. Never fails, never throws.
  void emit(std::string_view event, const Json& fields = Json::object()) const;

 private:
  int fd_ = -1;
};

// The filtered, encoded record (no marker, no newline), or nullopt when the
// event is unknown, its strict rules fail or encoding fails. `fields` may be
// null. `timestampUTC` is the record's time; the short form stamps the
// current time.
[[nodiscard]] std::optional<std::string> OstrelProgressJSON(std::string_view event, const Json* fields);
[[nodiscard]] std::optional<std::string> OstrelProgressJSON(std::string_view event, const Json* fields,
                                                            const std::string& timestampUTC);

// The line of `event` written to `fd`, under the process's standard-error
// lock, in one write where the system allows.
void writeProgressLine(int fd, std::string_view event, const Json* fields);

}  // namespace ostrel::receiver
