#pragma once

// The daemon side: serves one simulated bus to every process that connects
// to the socket in the simulator folder (the receiver, the studio's dock
// monitor, a test harness), and takes script commands on the same socket.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "platform/simulator/message_channel.h"
#include "platform/simulator/script_commands.h"
#include "platform/simulator/simulated_bus.h"

namespace ostrel::sim {

inline constexpr std::string_view kServerErrorDomain = "OstrelSimulatorServer";

enum class ServerErrorCode : int {
  BadRequest = 1,         // a request the daemon does not take; the message says why
  FolderUnavailable = 2,  // the simulator folder could not be created
  FolderInUse = 3,        // a live daemon, or a foreign file, holds the socket's name
  SocketFailed = 4,       // the listening socket could not be made
  PollFailed = 5,         // waiting for connections failed
};

}  // namespace ostrel::sim

namespace ostrel {

template <>
struct ErrorDomainOf<sim::ServerErrorCode> {
  static constexpr std::string_view name = sim::kServerErrorDomain;
};

}  // namespace ostrel

namespace ostrel::sim {

// Creates the folder (mode 0700) when it is missing, checks it, and binds a
// new listening socket "devsim.sock" in it with mode 0600. A socket left by a
// daemon that is gone is removed first; a live one is refused.
[[nodiscard]] UniqueFd listenInSimulatorFolder(const std::filesystem::path& folder, Error* error);

class SimulatorServer {
 public:
  SimulatorServer(SimulatedBus& bus, ScriptContext context) : bus_(bus), context_(std::move(context)) {}
  ~SimulatorServer();

  // Accepts connections until `stop` is set (checked every 0.1 s), then ends
  // every connection and returns.
  [[nodiscard]] bool serve(int listenFd, const std::atomic<bool>& stop, Error* error);

  // Answers one request (exposed for tests of the protocol).
  Json handleRequest(const Json& request, const std::string& session);

 private:
  void runConnection(int fd, std::atomic<bool>& finished);
  void endSession(const std::string& session);

  SimulatedBus& bus_;
  ScriptContext context_;
  std::mutex mutex_;
  std::map<std::string, int> sessionConnections_;
  std::map<std::string, std::set<std::uint64_t>> sessionHandles_;
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void reapFinishedConnections();

  std::vector<Connection> connections_;
  std::vector<int> connectionFds_;
};

}  // namespace ostrel::sim
