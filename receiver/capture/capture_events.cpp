/*
 * Stamps a record with its name and the current UTC wall time, replacing any such keys in the
 * fields.
 */
#include "receiver/capture/capture_events.h"

#include <string>

#include "common/timestamp.h"

namespace ostrel {

void appendCaptureEvent(CaptureEvents& events, Clock& clock, std::string_view name, Json fields) {
  fields["event"] = std::string(name);
  fields["timestampUTC"] = formatUTCTimestamp(clock.wallSeconds());
  events.push_back(std::move(fields));
}

}  // namespace ostrel
