/*
 * Puts a simulator daemon behind a folder's socket, as a spawned program or as a thread of this
 * process, and sends it script commands. Each command opens its own connection: open the folder,
 * connect, exchange hellos, send the script, read one answer. Both daemon classes do their
 * start-up in the constructor and report the outcome through ready(), so a test checks that before
 * it sends anything. Their destructors wait for the process or the thread to end.
 */
#include "tests/support/simulator_daemon.h"

#include <signal.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/simulator/message_channel.h"
#include "platform/simulator/socket_protocol.h"

namespace ostrel::testing {
namespace {

// The line with which ostrel-devsim announces, on standard error, that its
// socket listens.
constexpr std::string_view kServingAnnouncement = "serving";
constexpr std::string_view kScriptSession = "test-script";
constexpr std::string_view kSimulatorFolderVariableName = "OSTREL_SIMULATOR_DIR";

// Reads `fd` line by line until one holds the announcement; false when the
// stream ends first.
bool waitForAnnouncement(int fd) {
  std::string line;
  char c = 0;
  // Single-byte reads leave everything after the announcement's newline in the pipe. An
  // announcement that the stream's end cuts off before its newline does not count.
  while (::read(fd, &c, 1) == 1) {
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    if (line.find(kServingAnnouncement) != std::string::npos) return true;
    line.clear();
  }
  return false;
}

}  // namespace

std::string simulatorFolderVariable(const std::filesystem::path& folder) {
  return std::string(kSimulatorFolderVariableName) + "=" + folder.string();
}

std::optional<Json> sendSimulatorScript(const std::filesystem::path& folder, const Json& command, Error* error) {
  UniqueFd folderFd = sim::openPrivateSimulatorFolder(folder, error);
  if (!folderFd) return std::nullopt;
  UniqueFd socket = sim::connectSimulatorSocket(folderFd.get(), error);
  if (!socket) return std::nullopt;
  sim::MessageChannel channel(std::move(socket));
  const Json hello = {{"op", "hello"}, {"protocol", sim::kSimulatorProtocolVersion}, {"session", kScriptSession}};
  // The answer to the hello has to be taken off the channel first, or the last receive() would
  // return it as the answer to the command. Only its arrival is checked here, not its content.
  if (!channel.send(hello, error) || !channel.receive(error)) return std::nullopt;
  if (!channel.send(Json{{"op", "script"}, {"command", command}}, error)) return std::nullopt;
  return channel.receive(error);
}

bool runSimulatorScript(const std::filesystem::path& folder, const Json& command, Error* error) {
  const std::optional<Json> answer = sendSimulatorScript(folder, command, error);
  if (!answer) return false;
  if (!jsonBoolEquals(*answer, "ok", true)) return fail(error, SimulatorScriptErrorCode::Refused, answer->dump());
  return true;
}

SpawnedSimulatorDaemon::SpawnedSimulatorDaemon(const std::filesystem::path& program,
                                               const std::filesystem::path& folder,
                                               const std::optional<std::filesystem::path>& scenario,
                                               std::chrono::seconds exitAfter)
    : folder_(folder) {
  platform::SpawnOptions options;
  options.arguments = {program.string(), "--dir", folder.string()};
  if (scenario) options.arguments.insert(options.arguments.end(), {"--scenario", scenario->string()});
  options.arguments.insert(options.arguments.end(), {"--exit-after", std::to_string(exitAfter.count())});
  options.standardInput = platform::ChildStream::nullDevice();
  options.standardOutput = platform::ChildStream::nullDevice();
  options.standardError = platform::ChildStream::pipe();
  process_ = platform::ChildProcess::spawn(options, nullptr);
  if (!process_) return;
  errors_ = process_->takeStandardError();
  // Blocks until the announcement or the end of the stream, so a daemon that exits early leaves
  // ready_ false.
  ready_ = waitForAnnouncement(errors_.get());
}

SpawnedSimulatorDaemon::~SpawnedSimulatorDaemon() {
  if (!process_) return;
  // A daemon that has gone already is simply reaped.
  static_cast<void>(process_->signal(SIGTERM, nullptr));
  static_cast<void>(process_->wait(nullptr));
}

InProcessSimulatorDaemon::InProcessSimulatorDaemon(const std::filesystem::path& folder, sim::SimBusConfig config)
    : folder_(folder) {
  listener_ = sim::listenInSimulatorFolder(folder_, &startError_);
  // Leaves thread_ unstarted, which is what ready() tests, and bus_ null, so bus() may be used
  // only after ready() is true.
  if (!listener_) return;
  bus_ = sim::SimulatedBus::withRealTime(clock_, std::move(config));
  server_ = std::make_unique<sim::SimulatorServer>(*bus_, sim::ScriptContext{});
  // The thread uses server_, listener_ and stop_ through `this`, so it must be joined before any
  // of them is destroyed.
  thread_ = std::thread([this] { static_cast<void>(server_->serve(listener_.get(), stop_, nullptr)); });
}

InProcessSimulatorDaemon::~InProcessSimulatorDaemon() {
  // The flag goes up before the join, since serve() was given it as its signal to stop. The server
  // holds a reference to the bus and is released while the bus still exists. After a failed start
  // there is no thread to join.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

}  // namespace ostrel::testing
