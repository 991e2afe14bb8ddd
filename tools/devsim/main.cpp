// ostrel-devsim: the simulated dock and sensor as a small daemon, for
// development and demos (never installed). It holds one simulated bus in the
// folder named by --dir or OSTREL_SIMULATOR_DIR and serves it on the socket
// "devsim.sock" there; a development build of ostrelctl (and later the
// studio's dock monitor) uses it when that variable is set. See README.md.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "platform/signals/broken_pipes.h"
#include "platform/signals/cancellation_signal.h"
#include "platform/signals/scoped_cancellation_signals.h"
#include "platform/simulator/message_channel.h"
#include "platform/simulator/script_commands.h"
#include "platform/simulator/simulated_bus.h"
#include "platform/simulator/simulator_server.h"
#include "platform/simulator/socket_protocol.h"

namespace {

// Also returned when the scenario file cannot be loaded or the JSON given to send cannot be
// parsed, not only for a wrong command line.
constexpr int kExitUsage = 64;
constexpr int kExitFailure = 1;
// Returned by serve when the run itself succeeded but the bus recorded forbidden commands, so a
// test can tell this from a daemon that failed.
constexpr int kExitViolations = 3;

// How often a quiet bus is touched, so that its scheduled steps run, and a
// SIGINT or SIGTERM is noticed.
constexpr auto kTickInterval = std::chrono::milliseconds(50);

void usage() {
  std::fputs(
      "usage: ostrel-devsim [--dir FOLDER] [--scenario FILE] [--exit-after SECONDS]\n"
      "       ostrel-devsim [--dir FOLDER] send '{\"action\": \"lift\"}'\n"
      "       ostrel-devsim [--dir FOLDER] transcript\n"
      "FOLDER defaults to $OSTREL_SIMULATOR_DIR.\n",
      stderr);
}

// One request to a running daemon; prints its answer.
int clientRequest(const std::string& folder, const ostrel::Json& request) {
  ostrel::Error error;
  ostrel::UniqueFd folderFd = ostrel::sim::openPrivateSimulatorFolder(folder, &error);
  // Connecting is skipped when the folder did not open, so the error still holds the folder's
  // message and a single check below covers both failures.
  ostrel::UniqueFd socket = folderFd ? ostrel::sim::connectSimulatorSocket(folderFd.get(), &error) : ostrel::UniqueFd();
  if (!socket) {
    std::fprintf(stderr, "ostrel-devsim: %s\n", error.message.c_str());
    return kExitFailure;
  }
  ostrel::sim::MessageChannel channel(std::move(socket));
  const std::string session = "devsim-client-" + std::to_string(::getpid());
  std::optional<ostrel::Json> answer;
  // The order matters: the hello goes first and its answer is read and dropped, so that the second
  // receive yields the answer to the request itself. The chain stops at the first failing step,
  // whose error is then printed.
  if (!channel.send(
          ostrel::Json{{"op", "hello"}, {"protocol", ostrel::sim::kSimulatorProtocolVersion}, {"session", session}},
          &error) ||
      !channel.receive(&error) || !channel.send(request, &error) || !(answer = channel.receive(&error))) {
    std::fprintf(stderr, "ostrel-devsim: %s\n", error.message.c_str());
    return kExitFailure;
  }
  std::printf("%s\n", answer->dump(2).c_str());
  // The answer is printed whatever it says. The exit status is 0 only when its "ok" is true, so a
  // script can rely on the status without reading the JSON.
  return ostrel::jsonBoolEquals(*answer, "ok", true) ? 0 : kExitFailure;
}

int serve(const std::string& folder, const std::string& scenarioPath, double exitAfter) {
  ostrel::Error error;
  // Held until serve returns, so the handling of signals covers the whole run. The ticker thread
  // below polls for a recorded signal and turns it into a stop request.
  std::optional<ostrel::platform::ScopedCancellationSignals> signals =
      ostrel::platform::ScopedCancellationSignals::install(&error);
  if (!signals) {
    std::fprintf(stderr, "ostrel-devsim: %s\n", error.debugString().c_str());
    return kExitFailure;
  }
  std::optional<ostrel::sim::Scenario> scenario;
  if (!scenarioPath.empty()) {
    scenario = ostrel::sim::loadScenarioFile(scenarioPath, &error);
    if (!scenario) {
      std::fprintf(stderr, "ostrel-devsim: scenario %s: %s\n", scenarioPath.c_str(), error.message.c_str());
      return kExitUsage;
    }
  }
  ostrel::UniqueFd listener = ostrel::sim::listenInSimulatorFolder(folder, &error);
  if (!listener) {
    std::fprintf(stderr, "ostrel-devsim: %s\n", error.debugString().c_str());
    return kExitFailure;
  }
  // Kept open only to remove the socket's name at the end. If it cannot be opened, the daemon
  // still serves and that removal is skipped.
  ostrel::UniqueFd folderFd = ostrel::sim::openPrivateSimulatorFolder(folder, &error);

  // Declared before the bus because the timed exit stored in the bus refers to it. Locals are
  // destroyed in reverse order, so the flag outlives that action.
  std::atomic<bool> stopRequested{false};
  ostrel::SystemClock clock;
  std::unique_ptr<ostrel::sim::SimulatedBus> bus =
      ostrel::sim::SimulatedBus::withRealTime(clock, scenario ? scenario->config : ostrel::sim::SimBusConfig{});
  if (scenario) ostrel::sim::scheduleScenario(*bus, *scenario);
  // Zero, the default in main, means no time limit. Otherwise the exit is an ordinary scheduled
  // action on the bus: with --exit-after 2 it falls due after two seconds and a quiet bus runs it
  // at the next tick, about 50 ms later at most.
  if (exitAfter > 0) {
    bus->after(exitAfter, [&stopRequested](ostrel::sim::SimulatedBus&) { stopRequested.store(true); });
  }

  std::fprintf(stderr, "ostrel-devsim: serving %s/%s\n", folder.c_str(),
               std::string(ostrel::sim::kSimulatorSocketName).c_str());
  ostrel::sim::ScriptContext context;
  int status = 0;
  {
    // The enclosing block ends the server's life before the socket name is removed and the
    // violations are read. The bus and the context are declared outside it and so outlive the
    // server.
    ostrel::sim::SimulatorServer server(*bus, context);
    // Runs beside the server, which occupies the main thread. Each round looks for a signal, runs
    // the due bus actions and sleeps; the round that notices the signal still runs its actions
    // before the loop ends.
    std::thread ticker([&] {
      while (!stopRequested.load()) {
        if (ostrel::platform::CancellationSignal::process().recorded()) stopRequested.store(true);
        bus->runDueActions();
        std::this_thread::sleep_for(kTickInterval);
      }
    });
    if (!server.serve(listener.get(), stopRequested, &error)) {
      std::fprintf(stderr, "ostrel-devsim: %s\n", error.debugString().c_str());
      status = kExitFailure;
    }
    // Needed when serve fails by itself: the flag may still be false then, and the join would wait
    // for a ticker that has no reason to stop.
    stopRequested.store(true);
    ticker.join();
  }
  if (folderFd) ::unlinkat(folderFd.get(), std::string(ostrel::sim::kSimulatorSocketName).c_str(), 0);

  const std::vector<std::string> violations = bus->violations();
  for (const std::string& violation : violations) {
    std::fprintf(stderr, "ostrel-devsim: forbidden command: %s\n", violation.c_str());
  }
  // A server failure (1) takes precedence over violations (3), though the violations have been
  // printed in both cases.
  return status != 0 ? status : violations.empty() ? 0 : kExitViolations;
}

}  // namespace

int main(int argc, char** argv) {
  ostrel::Error pipeError;
  if (!ostrel::platform::ignoreBrokenPipes(&pipeError)) {
    std::fprintf(stderr, "ostrel-devsim: %s\n", pipeError.debugString().c_str());
    return kExitFailure;
  }
  std::string folder;
  // The variable is only the default, since --dir is read later and replaces it. If neither gives
  // a folder, the name stays empty and main prints the usage.
  if (const char* variable = ::getenv(std::string(ostrel::sim::kSimulatorFolderVariable).c_str())) folder = variable;
  std::string scenario;
  double exitAfter = 0;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Options may stand before or after the command word, and the last one given wins. An option
    // without a value falls through to the remaining words, so "--scenario" alone ends in the
    // usage message.
    if ((argument == "--dir" || argument == "--scenario" || argument == "--exit-after") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (argument == "--dir") folder = value;
      if (argument == "--scenario") scenario = value;
      if (argument == "--exit-after") {
        char* end = nullptr;
        exitAfter = std::strtod(value.c_str(), &end);
        // Refuses text without a number, trailing characters as in "5s", zero and negative values.
        // Writing the test as !(x > 0) also refuses NaN, for which x <= 0 would be false.
        if (end == value.c_str() || *end != '\0' || !(exitAfter > 0)) {
          usage();
          return kExitUsage;
        }
      }
    } else {
      rest.push_back(argument);
    }
  }
  if (folder.empty()) {
    usage();
    return kExitUsage;
  }
  if (rest.size() == 2 && rest[0] == "send") {
    ostrel::Error error;
    std::optional<ostrel::Json> command =
        ostrel::parseStrictJSON(rest[1], ostrel::JSONReadLimits{1 << 20, 16, 10000, true}, &error);
    if (!command) {
      std::fprintf(stderr, "ostrel-devsim: %s\n", error.message.c_str());
      return kExitUsage;
    }
    // The user's object is wrapped, not merged: {"action": "lift"} is sent as {"op": "script",
    // "command": {"action": "lift"}}, so its keys cannot collide with "op".
    return clientRequest(folder, ostrel::Json{{"op", "script"}, {"command", *command}});
  }
  if (rest.size() == 1 && rest[0] == "transcript") return clientRequest(folder, ostrel::Json{{"op", "transcript"}});
  if (!rest.empty()) {
    usage();
    return kExitUsage;
  }
  return serve(folder, scenario, exitAfter);
}
