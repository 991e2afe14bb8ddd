/*
 * Turns battery and status frames into JSON observations, and filters such observations before
 * they are passed on. The builders and the consistency checks mirror each other: what one derives
 * from the payload, the other derives again from the record's own members and compares. A change
 * to a source name, a level word or a flag rule therefore has to be made on both sides, or the
 * filter will reject what the builder produces.
 */
#include "protocol/battery_observation.h"

#include <array>
#include <string>

#include "protocol/little_endian.h"

namespace ostrel {
namespace {

constexpr std::string_view kKindKey = "observationKind";
constexpr std::string_view kSourceKey = "batterySource";
constexpr std::string_view kChargingKey = "chargingState";
constexpr std::string_view kLevelKey = "batteryLevel";
constexpr std::string_view kAvailableKey = "batteryLevelAvailable";
constexpr std::string_view kValidKey = "batteryValueValid";
constexpr std::string_view kPercentKey = "deviceReportedPercent";
constexpr std::string_view kEmptyKey = "batteryEmpty";
constexpr std::string_view kDepletedKey = "batteryDepleted";
constexpr std::string_view kErrorFlagsKey = "batteryErrorFlags";
constexpr std::string_view kOtherErrorKey = "otherSensorErrorPresent";

constexpr std::string_view kLevelKind = "level";
constexpr std::string_view kErrorFlagsKind = "error_flags";
constexpr std::string_view kUnknown = "unknown";

constexpr std::uint16_t kBatteryEmptyBit = protocol::error_flag::kBatteryEmpty;
constexpr std::uint16_t kBatteryDepletedBit = protocol::error_flag::kBatteryDepleted;
// 0x6000, or 24576 as the decimal number a record holds; also the upper limit when a record's
// flags are read back.
constexpr std::uint16_t kBatteryBits = kBatteryEmptyBit | kBatteryDepletedBit;
constexpr std::uint16_t kOtherErrorBits = protocol::error_flag::kOtherErrors;
constexpr std::uint64_t kMaximumPercent = 100;

// These two lists decide what leaves the filter: a member that is not named here is dropped
// silently, so a new public member must be added to its list.
constexpr std::array<std::string_view, 7> kLevelAllowedKeys = {kKindKey,      kSourceKey, kChargingKey, kLevelKey,
                                                               kAvailableKey, kValidKey,  kPercentKey};
constexpr std::array<std::string_view, 7> kErrorFlagsAllowedKeys = {
    kKindKey, kSourceKey, kChargingKey, kEmptyKey, kDepletedKey, kErrorFlagsKey, kOtherErrorKey};

// Three outcomes by percent: 95 is available and valid with level "medium"; 0 is valid but not
// available, with level "unknown"; 101 is neither. Only the first kind carries the percentage
// itself.
Json levelObservation(std::uint32_t commandCode, std::uint8_t percent) {
  Json observation = Json::object();
  observation[std::string(kKindKey)] = kLevelKind;
  observation[std::string(kSourceKey)] = commandCode == kBatteryLevelCommand90 ? "wireless_0x90" : "wireless_0x91";
  observation[std::string(kLevelKey)] = OstrelBatteryLevelForDeviceValue(percent);
  const bool available = percent >= 1 && percent <= kMaximumPercent;
  observation[std::string(kAvailableKey)] = available;
  observation[std::string(kValidKey)] = percent <= kMaximumPercent;
  observation[std::string(kChargingKey)] = kUnknown;
  if (available) observation[std::string(kPercentKey)] = static_cast<std::uint64_t>(percent);
  return observation;
}

// Reads payload bytes 2 and 3, so the caller must have checked the length. Bytes 01 20 there give
// the word 0x2001: empty is true, depleted is false, the flags are 8192 and another error is
// present.
Json errorFlagsObservation(std::uint32_t commandCode, Bytes payload) {
  // Bytes 0-1 are the status flags, which say nothing about the battery.
  const std::uint16_t errorFlags = protocol::readLittleEndian16(payload.data() + 2);
  Json observation = Json::object();
  observation[std::string(kKindKey)] = kErrorFlagsKind;
  observation[std::string(kSourceKey)] = commandCode == kSensorStatusCommandB0 ? "ios_status_0xb0" : "ios_status_0xb1";
  observation[std::string(kEmptyKey)] = (errorFlags & kBatteryEmptyBit) != 0;
  observation[std::string(kDepletedKey)] = (errorFlags & kBatteryDepletedBit) != 0;
  // Masked to the two battery bits; the remaining bits are reported only as the single yes or no
  // below.
  observation[std::string(kErrorFlagsKey)] = static_cast<std::uint64_t>(errorFlags & kBatteryBits);
  observation[std::string(kOtherErrorKey)] = (errorFlags & kOtherErrorBits) != 0;
  observation[std::string(kChargingKey)] = kUnknown;
  return observation;
}

bool isBoolean(const Json* value) { return value != nullptr && value->is_boolean(); }

bool stringEquals(const Json& object, std::string_view key, std::string_view expected) {
  const std::optional<std::string> text = jsonString(object, key);
  return text.has_value() && *text == expected;
}

// Accepts a record only if its members could have come from one percentage. The source must be one
// of the two wireless names, and both booleans must be present as real booleans.
bool levelObservationIsConsistent(const Json& record) {
  if (!stringEquals(record, kSourceKey, "wireless_0x90") && !stringEquals(record, kSourceKey, "wireless_0x91")) {
    return false;
  }
  const Json* available = jsonMember(record, kAvailableKey);
  const Json* valid = jsonMember(record, kValidKey);
  if (!isBoolean(available) || !isBoolean(valid)) return false;
  if (available->get<bool>()) {
    if (!valid->get<bool>()) return false;
    // A whole, finite, non-boolean number from 1 to 100.
    const std::optional<std::int64_t> percent = jsonInteger(jsonMember(record, kPercentKey), 1, kMaximumPercent);
    if (!percent.has_value()) return false;
    // The level word is worked out again from the percentage, so a record with 95 and "high" is
    // refused.
    return stringEquals(record, kLevelKey, OstrelBatteryLevelForDeviceValue(static_cast<std::uint64_t>(*percent)));
  }
  // Without an available level there must be no percentage at all, not even a null or zero one,
  // and the level must be "unknown". Valid may be either value here, since 0 and 101 differ only
  // in that.
  return jsonMember(record, kPercentKey) == nullptr && stringEquals(record, kLevelKey, kUnknown);
}

bool errorFlagsObservationIsConsistent(const Json& record) {
  if (!stringEquals(record, kSourceKey, "ios_status_0xb0") && !stringEquals(record, kSourceKey, "ios_status_0xb1")) {
    return false;
  }
  const Json* empty = jsonMember(record, kEmptyKey);
  const Json* depleted = jsonMember(record, kDepletedKey);
  if (!isBoolean(empty) || !isBoolean(depleted) || !isBoolean(jsonMember(record, kOtherErrorKey))) return false;
  // The range alone lets through numbers such as 1 that are no combination of the two bits; the
  // comparison with the expected sum rejects them.
  const std::optional<std::int64_t> flags = jsonInteger(jsonMember(record, kErrorFlagsKey), 0, kBatteryBits);
  if (!flags.has_value()) return false;
  // The two bits are distinct, so adding them equals combining them: both set gives 8192 + 16384 =
  // 24576.
  const std::int64_t expected =
      (empty->get<bool>() ? kBatteryEmptyBit : 0) + (depleted->get<bool>() ? kBatteryDepletedBit : 0);
  return *flags == expected;
}

// Copies into a new object and skips absent keys, leaving the record itself untouched.
template <std::size_t N>
Json allowedMembers(const Json& record, const std::array<std::string_view, N>& allowedKeys) {
  Json result = Json::object();
  for (std::string_view key : allowedKeys) {
    if (const Json* value = jsonMember(record, key)) result[std::string(key)] = *value;
  }
  return result;
}

}  // namespace

// The bands are uneven and cover 1 to 100 without gaps: 89 is "critical", 90 "low", 92 "medium",
// 96 "high", and only 100 is "full".
std::string_view OstrelBatteryLevelForDeviceValue(std::uint64_t deviceValue) {
  if (deviceValue == 100) return "full";
  if (deviceValue >= 96 && deviceValue <= 99) return "high";
  if (deviceValue >= 92 && deviceValue <= 95) return "medium";
  if (deviceValue == 90 || deviceValue == 91) return "low";
  if (deviceValue >= 1 && deviceValue <= 89) return "critical";
  return kUnknown;
}

// The exact length is checked before a builder runs, because the builders index the payload
// without checks of their own.
std::optional<Json> OstrelBatteryObservationForCommand(std::uint32_t commandCode, Bytes payload) {
  switch (commandCode) {
    case kBatteryLevelCommand90:
    case kBatteryLevelCommand91:
      if (payload.size() != protocol::kBatteryLevelPayloadBytes) return std::nullopt;
      return levelObservation(commandCode, payload[0]);
    case kSensorStatusCommandB0:
    case kSensorStatusCommandB1:
      if (payload.size() != protocol::kStatusPayloadBytes) return std::nullopt;
      return errorFlagsObservation(commandCode, payload);
    default:
      return std::nullopt;
  }
}

std::optional<Json> OstrelBatteryPublicObservation(const Json& record) {
  // Both builders write "unknown" as the charging state, so a record claiming anything else is
  // refused whatever its kind.
  if (!record.is_object() || !stringEquals(record, kChargingKey, kUnknown)) return std::nullopt;
  if (stringEquals(record, kKindKey, kLevelKind)) {
    if (!levelObservationIsConsistent(record)) return std::nullopt;
    return allowedMembers(record, kLevelAllowedKeys);
  }
  if (stringEquals(record, kKindKey, kErrorFlagsKind)) {
    if (!errorFlagsObservationIsConsistent(record)) return std::nullopt;
    return allowedMembers(record, kErrorFlagsAllowedKeys);
  }
  return std::nullopt;
}

}  // namespace ostrel
