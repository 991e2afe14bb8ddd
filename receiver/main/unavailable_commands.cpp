// Commands not built yet. Each stub says so on standard error and fails;
// a command's own file replaces its stub here.

#include <cstdio>

#include "receiver/main/receiver_commands.h"

namespace ostrel::receiver {
namespace {

int unavailable(const char* command) {
  std::fprintf(stderr, "ostrelctl %s is not available in this build.\n", command);
  return kCommandUnavailableStatus;
}

}  // namespace

int runDownloadLastCommand(const DownloadLastArguments&) { return unavailable("download-last"); }

}  // namespace ostrel::receiver
