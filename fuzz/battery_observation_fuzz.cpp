// Battery observations from device frames, the filter that decides what
// of a (possibly foreign) observation record may leave the receiver, and
// the studio's choice of which stamped records it believes.
//   byte 0 even: a device frame; byte 1 picks the command, the rest is its payload.
//   byte 0 odd:  the rest is a JSON record handed to the public filter and to the studio.
#include <array>
#include <chrono>

#include "common/digest.h"
#include "common/json.h"
#include "common/timestamp.h"
#include "fuzz/fuzz_support.h"
#include "protocol/battery_observation.h"
#include "studio/supervision/battery_report_rules.h"

using namespace ostrel;

namespace {

constexpr std::array<std::uint32_t, 5> kCommands = {kBatteryLevelCommand90, kBatteryLevelCommand91,
                                                    kSensorStatusCommandB0, kSensorStatusCommandB1, 0x49};

// The filter's output is itself acceptable and comes through unchanged.
void checkPublicForm(const Json& observation) {
  const std::optional<Json> once = OstrelBatteryPublicObservation(observation);
  if (!once) return;
  fuzz::require(once->is_object(), "a public observation is an object");
  const std::optional<Json> twice = OstrelBatteryPublicObservation(*once);
  fuzz::require(twice && *twice == *once, "the public filter is idempotent");
  fuzz::require(serializeJSON(*once, nullptr).has_value(), "a public observation can be written");
}

// The studio's clock while it judges a record: the seeds are stamped around it.
constexpr std::time_t kStudioNow = 1797498843;  // 2026-12-17T09:14:03Z

// A believed record is its public observation, stamped canonically and not
// beyond the allowance; outside a run nothing is believed.
void checkAcceptance(const Json& record) {
  const studio::BatteryReportTime now = std::chrono::system_clock::from_time_t(kStudioNow);
  fuzz::require(!studio::acceptBatteryReport(record, {.captureActive = false, .now = now}),
                "no report is believed outside a run");
  const std::optional<studio::AcceptedBatteryReport> accepted =
      studio::acceptBatteryReport(record, {.captureActive = true, .now = now});
  if (!accepted) return;
  const std::optional<Json> observation = OstrelBatteryPublicObservation(record);
  fuzz::require(observation && accepted->observation == *observation, "a believed report keeps its public keys only");
  fuzz::require(accepted->observedAt <= now + studio::kBatteryReportFutureAllowance,
                "a believed report is not stamped beyond the allowance");
  const std::optional<std::string> stamp = jsonString(record, "timestampUTC");
  fuzz::require(stamp && formatUTCTimestamp(std::chrono::system_clock::to_time_t(accepted->observedAt)) == *stamp,
                "a believed report's stamp formats back to itself");
  fuzz::require(!studio::acceptBatteryReport(record, {.captureActive = true,
                                                      .levelObservedAt = accepted->observedAt + std::chrono::seconds(1),
                                                      .errorObservedAt = accepted->observedAt + std::chrono::seconds(1),
                                                      .now = now}),
                "a report older than the kept one is dropped");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const bool frame = (input.byte() & 1) == 0;
  if (frame) {
    const std::uint32_t command = kCommands[input.byte() % kCommands.size()];
    const Bytes payload = input.rest();
    const std::optional<Json> observation = OstrelBatteryObservationForCommand(command, payload);
    const bool level = command == kBatteryLevelCommand90 || command == kBatteryLevelCommand91;
    const bool status = command == kSensorStatusCommandB0 || command == kSensorStatusCommandB1;
    if (!(level && payload.size() == 1) && !(status && payload.size() == 4)) {
      fuzz::require(!observation, "no observation from a frame of the wrong kind or length");
    }
    if (!observation) return 0;
    fuzz::require(OstrelBatteryPublicObservation(*observation).has_value(),
                  "an observation the receiver made passes its own filter");
    checkPublicForm(*observation);
    return 0;
  }
  const std::optional<Json> record = parseStrictJSON(fuzz::asText(input.rest()), JSONReadLimits{}, nullptr);
  if (record) {
    checkPublicForm(*record);
    checkAcceptance(*record);
  }
  return 0;
}
