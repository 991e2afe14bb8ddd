#include "receiver/records/progress.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "common/timestamp.h"
#include "protocol/battery_observation.h"
#include "protocol/evidence_names.h"

namespace ostrel::receiver {
namespace {

// Written once by the entry point before any other thread exists; atomic so
// that a late reader on another thread is still well defined.
std::atomic<bool> progressEnabled{false};

constexpr std::uint64_t kExpectedRowCount = 1350;
constexpr std::uint64_t kMaximumTransferPayloadBytes = 16'777'216;
constexpr std::uint64_t kMaximumTransferDataFrames = 4'194'304;

constexpr std::array<std::string_view, 20> kGeneralEvents = {
    "receiver_listening",      "sensor_undocked",
    "sensor_docked",           "wireless_connected",
    "readiness_revoked",       "sensor_ready",
    "sensor_error",            "image_transfer_started",
    "image_payload_candidate", "capture_finished",
    "command_response_pending", "command_response_resolved",
    "exposure_started",        "cycle_waiting",
    "cycle_ready",             "wireless_search_exhausted",
    "stored_image_waiting_for_pickup", "stored_image_sensor_ready",
    "stored_image_download_requested", "stored_image_request_accepted",
};

constexpr std::array<std::string_view, 13> kOutcomes = {
    "complete",
    "complete_payload_missing_transport_terminal",
    "sensor_error",
    "incomplete_payload_after_terminal",
    "complete_payload_without_terminal_grace",
    "complete_payload_truncated_transport_tail",
    "timeout_waiting_for_image",
    "failed",
    "failed_to_persist_evidence",
    "command_channel_error",
    "cancelled",
    "transfer_stalled",
    "redocked",
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  for (const std::string_view entry : list) {
    if (entry == value) return true;
  }
  return false;
}

const Json* member(const Json* fields, std::string_view key) {
  return fields == nullptr ? nullptr : jsonMember(*fields, key);
}

// "Any number, booleans included", written as a boolean: false for zero.
void copyTruthValue(const Json* fields, std::string_view key, Json& record) {
  const Json* value = member(fields, key);
  if (value == nullptr) return;
  if (value->is_boolean()) {
    record[std::string(key)] = value->get<bool>();
  } else if (value->is_number()) {
    record[std::string(key)] = value->get<double>() != 0.0;
  }
}

// A JSON boolean only, copied as given.
void copyStrictBoolean(const Json* fields, std::string_view key, Json& record) {
  const Json* value = member(fields, key);
  if (value != nullptr && value->is_boolean()) record[std::string(key)] = value->get<bool>();
}

// A number whose value as a signed 64-bit integer is 0 or more, written as an
// unsigned integer with any fraction cut off. Booleans are not counts.
void copyCount(const Json* fields, std::string_view key, Json& record) {
  const Json* value = member(fields, key);
  if (value == nullptr) return;
  if (value->is_number_unsigned()) {
    const auto count = value->get<std::uint64_t>();
    if (count <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      record[std::string(key)] = count;
    }
  } else if (value->is_number_integer()) {
    const auto count = value->get<std::int64_t>();
    if (count >= 0) record[std::string(key)] = static_cast<std::uint64_t>(count);
  } else if (value->is_number_float()) {
    const double count = value->get<double>();
    // 2^63 is the first value outside the signed range.
    if (std::isfinite(count) && count > -1.0 && count < 9223372036854775808.0) {
      record[std::string(key)] = static_cast<std::uint64_t>(std::trunc(count) + 0.0);
    }
  }
}

void copyExactString(const Json* fields, std::string_view key, std::string_view allowed, Json& record) {
  const Json* value = member(fields, key);
  if (value != nullptr && value->is_string() && value->get_ref<const std::string&>() == allowed) {
    record[std::string(key)] = std::string(allowed);
  }
}

bool stringEquals(const Json* fields, std::string_view key, std::string_view expected) {
  const Json* value = member(fields, key);
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// A number object that is not a boolean, finite, not negative (-0 is zero),
// whole and at most `bound`.
std::optional<std::uint64_t> boundedWholeNumber(const Json* value, std::uint64_t bound) {
  if (value == nullptr || value->is_boolean() || !value->is_number()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    return number <= bound ? std::optional(number) : std::nullopt;
  }
  if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    if (number < 0 || static_cast<std::uint64_t>(number) > bound) return std::nullopt;
    return static_cast<std::uint64_t>(number);
  }
  const double number = value->get<double>();
  if (!std::isfinite(number) || number < 0.0 || number != std::floor(number) ||
      number > static_cast<double>(bound)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(number);
}

// "captureIndex" and "captureDirectory" together, or neither.
void copyCaptureLocation(const Json* fields, Json& record) {
  const Json* index = member(fields, "captureIndex");
  const Json* directory = member(fields, "captureDirectory");
  if (index == nullptr || directory == nullptr || !directory->is_string()) return;
  const auto whole = jsonUnsigned(index, std::numeric_limits<std::uint64_t>::max());
  if (!whole) return;
  const auto& token = directory->get_ref<const std::string&>();
  if (!OstrelContinuousDirectoryTokenIsValid(token, *whole)) return;
  record["captureIndex"] = *whole;
  record["captureDirectory"] = token;
}

void copyCaptureFinishedKeys(const Json* fields, Json& record) {
  copyTruthValue(fields, "independentFailureDetected", record);
  copyTruthValue(fields, "exposureOrImageObserved", record);
  copyStrictBoolean(fields, "completionTrialSingleCapture", record);
  copyCount(fields, "endpointStreamBytes", record);
  if (stringEquals(fields, "reason", "receiver_busy") || stringEquals(fields, "reason", "receiver_guard_failed")) {
    record["reason"] = *member(fields, "reason");
  }

  if (!stringEquals(fields, "acquisitionSource", "sensor-memory-retrieval")) return;
  record["acquisitionSource"] = "sensor-memory-retrieval";
  copyTruthValue(fields, "storedImageRequestSent", record);
  copyTruthValue(fields, "storedImageRequestAccepted", record);
  if (!stringEquals(fields, "storedImageTransport", "docked-usb")) return;
  record["storedImageTransport"] = "docked-usb";
  // The docked download has its own, strictly boolean, request keys.
  record.erase("storedImageRequestSent");
  record.erase("storedImageRequestAccepted");
  copyStrictBoolean(fields, "storedImageRequestAttempted", record);
  copyStrictBoolean(fields, "storedImageRequestSent", record);
  copyStrictBoolean(fields, "unexpectedExposureObserved", record);
  copyExactString(fields, "acceptanceEvidence", "transport-write-and-complete-payload", record);
}

Json commonKeys(std::string_view event, const std::string& timestampUTC) {
  Json record = Json::object();
  record["schemaVersion"] = 1;
  record["event"] = std::string(event);
  record["timestampUTC"] = timestampUTC;
  return record;
}

std::optional<Json> imageTransferProgressRecord(const Json* fields, const std::string& timestampUTC) {
  if (fields == nullptr || !fields->is_object()) return std::nullopt;
  const auto completedRows = boundedWholeNumber(member(fields, "completedRows"), kExpectedRowCount);
  const auto totalRows = boundedWholeNumber(member(fields, "totalRows"), kExpectedRowCount);
  const auto payloadBytes = boundedWholeNumber(member(fields, "imagePayloadBytes"), kMaximumTransferPayloadBytes);
  const auto dataFrames = boundedWholeNumber(member(fields, "dataFrameCount"), kMaximumTransferDataFrames);
  if (!completedRows || !totalRows || *totalRows != kExpectedRowCount || !payloadBytes || !dataFrames) {
    return std::nullopt;
  }
  Json record = commonKeys("image_transfer_progress", timestampUTC);
  record["completedRows"] = *completedRows;
  record["totalRows"] = *totalRows;
  record["imagePayloadBytes"] = *payloadBytes;
  record["dataFrameCount"] = *dataFrames;

  const Json* index = member(fields, "captureIndex");
  const Json* directory = member(fields, "captureDirectory");
  if (index == nullptr && directory == nullptr) return record;
  const auto captureIndex = boundedWholeNumber(index, 1024);
  if (!captureIndex || directory == nullptr || !directory->is_string() ||
      !OstrelContinuousDirectoryTokenIsValid(directory->get_ref<const std::string&>(), *captureIndex)) {
    return std::nullopt;
  }
  record["captureIndex"] = *captureIndex;
  record["captureDirectory"] = *directory;
  return record;
}

std::optional<Json> batteryStatusRecord(const Json* fields, const std::string& timestampUTC) {
  if (fields == nullptr) return std::nullopt;
  auto observation = OstrelBatteryPublicObservation(*fields);
  if (!observation || !observation->is_object()) return std::nullopt;
  const Json common = commonKeys("battery_status", timestampUTC);
  for (const auto& [key, value] : common.items()) (*observation)[key] = value;
  return observation;
}

std::optional<Json> generalRecord(std::string_view event, const Json* fields, const std::string& timestampUTC) {
  if (!contains(kGeneralEvents, event)) return std::nullopt;
  if (fields != nullptr && !fields->is_object()) fields = nullptr;
  Json record = commonKeys(event, timestampUTC);
  for (const std::string_view key : {"successful", "payloadStructureComplete", "terminalSeen", "evidencePersisted"}) {
    copyTruthValue(fields, key, record);
  }
  copyCount(fields, "dataFrameCount", record);
  copyCount(fields, "imagePayloadBytes", record);
  const Json* outcome = member(fields, "outcome");
  if (outcome != nullptr && outcome->is_string() && contains(kOutcomes, outcome->get_ref<const std::string&>())) {
    record["outcome"] = *outcome;
  }
  if (event == "capture_finished" || event == "cycle_waiting" || event == "cycle_ready") {
    copyCaptureLocation(fields, record);
  }
  if (event == "capture_finished") copyCaptureFinishedKeys(fields, record);
  return record;
}

}  // namespace

void OstrelSetProgressEnabled(bool enabled) { progressEnabled.store(enabled); }
bool OstrelProgressEnabled() { return progressEnabled.load(); }

std::optional<std::string> OstrelProgressJSON(std::string_view event, const Json* fields) {
  return OstrelProgressJSON(event, fields, currentUTCTimestamp());
}

std::optional<std::string> OstrelProgressJSON(std::string_view event, const Json* fields,
                                              const std::string& timestampUTC) {
  try {
    std::optional<Json> record;
    if (event == "image_transfer_progress") {
      record = imageTransferProgressRecord(fields, timestampUTC);
    } else if (event == "battery_status") {
      record = batteryStatusRecord(fields, timestampUTC);
    } else {
      record = generalRecord(event, fields, timestampUTC);
    }
    if (!record) return std::nullopt;
    return serializeJSON(*record, nullptr);
  } catch (const std::exception&) {
    // Progress is best effort and must never end the receiver.
    return std::nullopt;
  }
}

void writeProgressLine(int fd, std::string_view event, const Json* fields) {
  const auto json = OstrelProgressJSON(event, fields);
  if (!json) return;
  std::string line;
  line.reserve(kProgressLineMarker.size() + json->size() + 1);
  line.append(kProgressLineMarker).append(*json).push_back('\n');

  // The standard-error stream's lock keeps the line whole among every write
  // to standard error in this process; buffered operator messages go first.
  flockfile(stderr);
  std::fflush(stderr);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t wrote = ::write(fd, line.data() + done, line.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;  // a vanished reader: ignored
    done += static_cast<std::size_t>(wrote);
  }
  funlockfile(stderr);
}

void OstrelEmitProgress(std::string_view event, const Json& fields) {
  if (!OstrelProgressEnabled()) return;
  writeProgressLine(STDERR_FILENO, event, &fields);
}

}  // namespace ostrel::receiver
