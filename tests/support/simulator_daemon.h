#pragma once

// The simulated dock and sensor served on the socket of a private simulator
// folder, the folder that OSTREL_SIMULATOR_DIR names for the receiver: either
// the ostrel-devsim program started by the test, or the same server on a
// thread of the test process, with its bus at hand.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/clock.h"
#include "common/error.h"
#include "common/json.h"
#include "common/unique_fd.h"
#include "platform/process/child_process.h"
#include "platform/simulator/simulated_bus.h"
#include "platform/simulator/simulator_server.h"

namespace ostrel::testing {

inline constexpr std::string_view kSimulatorScriptErrorDomain = "OstrelTestSimulatorScript";

enum class SimulatorScriptErrorCode : int {
  Refused = 1,  // the daemon answered the command with {"ok": false, ...}
};

// The environment entry ("NAME=value") that points the USB host of a
// development build's receiver at the daemon serving `folder`.
std::string simulatorFolderVariable(const std::filesystem::path& folder);

// One script command ({"action": ...}) through the socket of the daemon
// serving `folder`, as `ostrel-devsim send` sends it: the daemon's answer
// ({"ok": ...}), or nullopt with the failure to reach it in `error`.
[[nodiscard]] std::optional<Json> sendSimulatorScript(const std::filesystem::path& folder, const Json& command,
                                                      Error* error);

// One script command that the daemon must accept: false with the failure, or
// the daemon's refusal, in `error`.
[[nodiscard]] bool runSimulatorScript(const std::filesystem::path& folder, const Json& command, Error* error);

// ostrel-devsim started by the test, serving `folder` and playing `scenario`
// when one is given; ended (SIGTERM, waited for) on destruction. Should the
// test die first, the daemon ends itself after `exitAfter`.
class SpawnedSimulatorDaemon {
 public:
  static constexpr std::chrono::seconds kDefaultExitAfter{300};

  SpawnedSimulatorDaemon(const std::filesystem::path& program, const std::filesystem::path& folder,
                         const std::optional<std::filesystem::path>& scenario = std::nullopt,
                         std::chrono::seconds exitAfter = kDefaultExitAfter);
  ~SpawnedSimulatorDaemon();
  SpawnedSimulatorDaemon(const SpawnedSimulatorDaemon&) = delete;
  SpawnedSimulatorDaemon& operator=(const SpawnedSimulatorDaemon&) = delete;

  // Whether the daemon announced that its socket listens.
  bool ready() const { return ready_; }
  const std::filesystem::path& folder() const { return folder_; }

  [[nodiscard]] bool send(const Json& command, Error* error) { return runSimulatorScript(folder_, command, error); }

 private:
  std::filesystem::path folder_;
  std::optional<platform::ChildProcess> process_;
  // The daemon's standard error, kept open so that it never writes into a
  // closed pipe.
  UniqueFd errors_;
  bool ready_ = false;
};

// The daemon's server on a thread of the test process, listening in the new
// folder `folder` and serving a bus on the real clock; stopped on
// destruction.
class InProcessSimulatorDaemon {
 public:
  explicit InProcessSimulatorDaemon(const std::filesystem::path& folder, sim::SimBusConfig config = {});
  ~InProcessSimulatorDaemon();
  InProcessSimulatorDaemon(const InProcessSimulatorDaemon&) = delete;
  InProcessSimulatorDaemon& operator=(const InProcessSimulatorDaemon&) = delete;

  // Whether the socket listens; when not, startError() says why.
  bool ready() const { return thread_.joinable(); }
  const Error& startError() const { return startError_; }
  const std::filesystem::path& folder() const { return folder_; }
  sim::SimulatedBus& bus() { return *bus_; }

  [[nodiscard]] std::optional<Json> script(const Json& command, Error* error) {
    return sendSimulatorScript(folder_, command, error);
  }

 private:
  std::filesystem::path folder_;
  Error startError_;
  SystemClock clock_;
  std::unique_ptr<sim::SimulatedBus> bus_;
  std::unique_ptr<sim::SimulatorServer> server_;
  UniqueFd listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace ostrel::testing

namespace ostrel {

template <>
struct ErrorDomainOf<testing::SimulatorScriptErrorCode> {
  static constexpr std::string_view name = testing::kSimulatorScriptErrorDomain;
};

}  // namespace ostrel
