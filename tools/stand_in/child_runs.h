#pragma once

// How the stand-in starts its children and relays how they ended.

#include <optional>
#include <string>
#include <vector>

#include "platform/process/child_process.h"

namespace ostrel::stand_in {

// The stand-in's own exit statuses. A child's end is relayed as its exit
// code, or 128 + the signal that killed it.
namespace stand_in_status {
inline constexpr int kFailure = 1;
inline constexpr int kUsage = 64;
inline constexpr int kWaitFailed = 71;    // the child could not be waited for
inline constexpr int kCannotStart = 127;  // the program could not be started, as a shell reports it
}  // namespace stand_in_status

// Starts the child; when it cannot, says why on standard error.
[[nodiscard]] std::optional<platform::ChildProcess> startChild(const platform::SpawnOptions& options);

// Waits for the child; the status to relay.
[[nodiscard]] int relayedStatus(platform::ChildProcess& child);

// Runs `arguments` on the stand-in's own standard streams to their end; the
// status to relay (kCannotStart when it could not be started).
[[nodiscard]] int runToEnd(const std::vector<std::string>& arguments);

}  // namespace ostrel::stand_in
