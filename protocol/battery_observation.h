#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/digest.h"
#include "common/json.h"
#include "protocol/device_protocol.h"

namespace ostrel {

// Battery notifications (0x90, 0x91) carry a one-byte charge percentage; status
// frames (0xB0, 0xB1) carry error flags, two of which concern the battery.
inline constexpr std::uint32_t kBatteryLevelCommand90 = protocol::command::kBatteryLevel;
inline constexpr std::uint32_t kBatteryLevelCommand91 = protocol::command::kBatteryLevelAlternate;
inline constexpr std::uint32_t kSensorStatusCommandB0 = protocol::command::kStatus;
inline constexpr std::uint32_t kSensorStatusCommandB1 = protocol::command::kStatusAlternate;

// The level word of a device percentage: "full", "high", "medium", "low",
// "critical" or "unknown" (0 and anything above 100).
std::string_view OstrelBatteryLevelForDeviceValue(std::uint64_t deviceValue);

// One battery observation (a JSON object) for a command frame, or nothing when
// the command carries no battery information or its payload has the wrong
// length (0x90/0x91 need exactly one byte, 0xB0/0xB1 exactly four).
std::optional<Json> OstrelBatteryObservationForCommand(std::uint32_t commandCode, Bytes payload);

// The part of an observation that may leave the receiver: exactly the allowed
// keys of its kind that it holds, or nothing when the observation is not
// internally consistent. Applied by every program that passes or presents one.
std::optional<Json> OstrelBatteryPublicObservation(const Json& record);

}  // namespace ostrel
