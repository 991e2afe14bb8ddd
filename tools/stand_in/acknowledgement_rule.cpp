/*
 * Decides, record by record, whether an acknowledgement is due. Each call first updates the flags
 * from the event and then tests them, so one object must see a capture's records in their order.
 */
#include "tools/stand_in/acknowledgement_rule.h"

#include <optional>
#include <string>

#include "protocol/evidence_names.h"
#include "protocol/manifest_keys.h"
#include "protocol/progress_events.h"

namespace ostrel::stand_in {

bool AcknowledgementRule::observe(const Json& record) {
  const std::optional<std::string> event = jsonString(record, protocol::progress_key::kEvent);
  if (!event) return false;
  if (*event == protocol::event::kCycleWaiting) {
    waiting_ = true;
    const std::optional<std::uint64_t> index =
        jsonUnsigned(jsonMember(record, protocol::manifest::kCaptureIndex), protocol::kMaximumCycles);
    // A missing or unusable index counts as 0, so no undocking is awaited.
    firstCycle_ = index.value_or(0) == 1;
    undocked_ = false;
  } else if (*event == protocol::event::kSensorUndocked) {
    undocked_ = true;
  } else if (*event == protocol::event::kSensorDocked) {
    undocked_ = false;
  }
  if (!waiting_) return false;
  // A first cycle that began undocked announces "sensor_undocked" right after
  // "cycle_waiting", so both orders end here.
  if (firstCycle_ && !undocked_) return false;
  // Allows one acknowledgement per wait.
  waiting_ = false;
  return true;
}

}  // namespace ostrel::stand_in
