#pragma once

#include <string_view>

#include "common/clock.h"
#include "common/json.h"

namespace ostrel {

// A cycle's buffered journal records (a JSON array of objects).
using CaptureEvents = Json;

// Appends {"event": name, "timestampUTC": now} merged with `fields`.
void appendCaptureEvent(CaptureEvents& events, Clock& clock, std::string_view name, Json fields = Json::object());

}  // namespace ostrel
