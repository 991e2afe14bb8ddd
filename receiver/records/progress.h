#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace ostrel::receiver {

// Progress lines: the receiver's protocol to the studio on standard error.
// A line is "OSTREL_EVENT ", one compact sorted JSON object and a newline.
// Everything goes through OstrelProgressJSON, whose filter (in
// protocol/progress_events.h) knows the allowed events and, per event, the
// allowed keys with their types and bounds.

// The process-wide switch, off until the entry point turns it on.
void OstrelSetProgressEnabled(bool enabled);
bool OstrelProgressEnabled();

// The filtered, encoded record (no marker, no newline), or nullopt when the
// event is unknown, its strict rules fail or encoding fails. `fields` may be
// null. Does not look at the switch. `timestampUTC` is the record's time;
// the short form stamps the current time.
std::optional<std::string> OstrelProgressJSON(std::string_view event, const Json* fields);
std::optional<std::string> OstrelProgressJSON(std::string_view event, const Json* fields,
                                              const std::string& timestampUTC);

// Writes one line when the switch is on and the filter admits the record;
// otherwise nothing. Never fails, never throws.
void OstrelEmitProgress(std::string_view event, const Json& fields = Json::object());

// The line of OstrelEmitProgress written to `fd` regardless of the switch,
// under the process's standard-error lock, in one write where the system
// allows. For tests and for the emitter itself.
void writeProgressLine(int fd, std::string_view event, const Json* fields);

}  // namespace ostrel::receiver
