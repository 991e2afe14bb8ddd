#pragma once

// Script commands for the simulated dock and sensor, shared by the scenario
// file and the daemon's socket: one JSON object per command, {"action": ...}
// plus its fields (README.md in tools/devsim lists them).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "platform/simulator/simulated_bus.h"

namespace ostrel::sim {

inline constexpr std::string_view kScriptErrorDomain = "OstrelSimulatorScript";

enum class ScriptErrorCode : int {
  Invalid = 1,  // a command, scenario or configuration that is refused; the message says why
};

}  // namespace ostrel::sim

namespace ostrel {

template <>
struct ErrorDomainOf<sim::ScriptErrorCode> {
  static constexpr std::string_view name = sim::kScriptErrorDomain;
};

}  // namespace ostrel

namespace ostrel::sim {

// Where relative payload files are found.
struct ScriptContext {
  std::filesystem::path baseFolder = ".";
};

// The payload an "expose" or "store-image" command names: "payloadHex",
// "payloadFile", or image content ("phantom", "pattern" or "rawFile") encoded
// with the payload encoder.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> scriptPayload(const Json& command, const ScriptContext& context,
                                                                     Error* error);

// Checks and runs one command on the bus now; `reply` (may be null) receives
// what the command answers ("state": the bus state).
[[nodiscard]] bool runScriptCommand(SimulatedBus& bus, const Json& command, const ScriptContext& context, Json* reply,
                                    Error* error);

// Checks a command without running it (payload sources are read).
[[nodiscard]] bool validateScriptCommand(const Json& command, const ScriptContext& context, Error* error);

// One parsed command, ready to run. Parsing reads every input (files
// included), so a scenario is checked whole before anything is scheduled.
using PreparedCommand = std::function<void(SimulatedBus&, Json*)>;

struct ScenarioStep {
  double at = 0.0;  // seconds after the scenario starts, or after the awaited event
  std::optional<std::string> afterEvent{};
  unsigned occurrence = 1;  // of the awaited event
  Json command;
  PreparedCommand run;
};

// A scenario file: the bus configuration and timed steps.
struct Scenario {
  SimBusConfig config;
  std::vector<ScenarioStep> steps;
};

[[nodiscard]] std::optional<Scenario> parseScenario(std::string_view text, const ScriptContext& context, Error* error);
[[nodiscard]] std::optional<Scenario> loadScenarioFile(const std::filesystem::path& path, Error* error);

// Schedules every step on the bus, relative to now or to its event.
void scheduleScenario(SimulatedBus& bus, const Scenario& scenario);

// A configuration object ("dock", "sensor", "timing", "sensorStartsDocked",
// "imagePipeDrivesClock") applied over `config`.
[[nodiscard]] bool applyBusConfig(const Json& object, SimBusConfig& config, Error* error);

}  // namespace ostrel::sim
