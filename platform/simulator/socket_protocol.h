#pragma once

// The daemon's request vocabulary, shared by the server and the client.
// Requests: {"op": ...}; answers: {"ok": true, ...} or {"ok": false,
// "error": {"domain", "code", "message"}}.

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "common/unique_fd.h"
#include "platform/simulator/bus_port.h"

namespace ostrel::sim {

// The environment variable that names the simulator folder, and the daemon's
// socket in it.
inline constexpr std::string_view kSimulatorFolderVariable = "OSTREL_SIMULATOR_DIR";
inline constexpr std::string_view kSimulatorSocketName = "devsim.sock";
inline constexpr int kSimulatorProtocolVersion = 1;
inline constexpr std::string_view kSimulatorConnectErrorDomain = "OstrelSimulatorConnect";

enum class ConnectErrorCode : int {
  FolderUnavailable = 1,  // the folder cannot be opened or inspected
  NotPrivate = 2,         // folder, socket or peer not the user's own, or open to others
  NotRunning = 3,         // no socket in the folder, or nobody accepts on it
  SocketFailed = 4,       // no socket could be made for the connection
};

}  // namespace ostrel::sim

namespace ostrel {

template <>
struct ErrorDomainOf<sim::ConnectErrorCode> {
  static constexpr std::string_view name = sim::kSimulatorConnectErrorDomain;
};

}  // namespace ostrel

namespace ostrel::sim {

Json errorToJSON(const Error& error);
Error errorFromJSON(const Json* value);
Json registryEntryToJSON(const SimRegistryEntry& entry);
[[nodiscard]] std::optional<SimRegistryEntry> registryEntryFromJSON(const Json& value);

// Opens `folder` without following links and checks that it belongs to the
// user with mode 0700 (no access for group or others).
[[nodiscard]] UniqueFd openPrivateSimulatorFolder(const std::filesystem::path& folder, Error* error);

// Connects to the daemon's socket in the opened folder after checking the
// socket (owner, no access for others) and, on the connection, that the peer
// runs as the same user.
[[nodiscard]] UniqueFd connectSimulatorSocket(int folderFd, Error* error);

}  // namespace ostrel::sim
