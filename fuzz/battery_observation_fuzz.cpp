// Battery observations from device frames and the filter that decides what
// of a (possibly foreign) observation record may leave the receiver.
//   byte 0 even: a device frame; byte 1 picks the command, the rest is its payload.
//   byte 0 odd:  the rest is a JSON record handed to the public filter.
#include <array>

#include "common/digest.h"
#include "common/json.h"
#include "fuzz/fuzz_support.h"
#include "protocol/battery_observation.h"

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
  if (record) checkPublicForm(*record);
  return 0;
}
