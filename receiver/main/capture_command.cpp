// `ostrelctl capture`: the capture driver over the process's USB host (the
// Linux bus, or the simulated bus of a development build) on the system clock.

#include <unistd.h>

#include <cstdio>

#include "common/clock.h"
#include "receiver/capture/capture_driver.h"
#include "receiver/main/receiver_commands.h"

namespace ostrel::receiver {

int runCaptureCommand(const CaptureArguments& arguments) {
  Error error;
  std::shared_ptr<OstrelUSBHost> host = OstrelCreateUSBHost(&error);
  if (!host) {
    std::fprintf(stderr, "Unable to reach the USB host: %s\n", error.message.c_str());
    return 2;
  }
  SystemClock clock;
  OstrelCaptureServices services;
  services.host = std::move(host);
  services.clock = &clock;
  services.controllerFd = STDIN_FILENO;
  return runCaptureSessions(services, arguments.directory, arguments.identityLogPath, arguments.continuous, false,
                            arguments.hostWaitSeconds);
}

}  // namespace ostrel::receiver
