/*
 * Starts child programs and turns their end into an exit status, with failures reported on
 * standard error. runToEnd starts a child and waits for it at once. A caller with work to do while
 * the child runs can use startChild and relayedStatus separately.
 */
#include "tools/stand_in/child_runs.h"

#include <cstdio>
#include <cstring>

#include "common/error.h"

namespace ostrel::stand_in {
namespace {

// The system's reason when a system call failed, the helper's otherwise.
std::string reasonOf(const Error& error) {
  return error.systemErrno != 0 ? std::string(std::strerror(error.systemErrno)) : error.description();
}

// Calling front() on an empty list is undefined, so an empty command yields an empty name.
std::string programOf(const platform::SpawnOptions& options) {
  return options.arguments.empty() ? std::string() : options.arguments.front();
}

}  // namespace

std::optional<platform::ChildProcess> startChild(const platform::SpawnOptions& options) {
  Error error;
  std::optional<platform::ChildProcess> child = platform::ChildProcess::spawn(options, &error);
  if (!child) {
    std::fprintf(stderr, "OstrelStudio: unable to start %s: %s\n", programOf(options).c_str(), reasonOf(error).c_str());
  }
  return child;
}

int relayedStatus(platform::ChildProcess& child) {
  Error error;
  const std::optional<platform::ChildExit> exit = child.wait(&error);
  if (!exit) {
    std::fprintf(stderr, "OstrelStudio: unable to wait for the child: %s\n", reasonOf(error).c_str());
    return stand_in_status::kWaitFailed;
  }
  return exit->status();
}

int runToEnd(const std::vector<std::string>& arguments) {
  platform::SpawnOptions options;
  options.arguments = arguments;
  std::optional<platform::ChildProcess> child = startChild(options);
  // startChild has already printed the reason, so only the status is returned here.
  return child ? relayedStatus(*child) : stand_in_status::kCannotStart;
}

}  // namespace ostrel::stand_in
