// `ostrelctl download-last D --identity-log L --progress-json`: the capture
// driver as a stored-image run (one guarded 0x72 request, no controller pipe)
// over the process's USB host on the system clock.

#include <unistd.h>

#include <cstdio>

#include "common/clock.h"
#include "receiver/capture/capture_driver.h"
#include "receiver/main/receiver_commands.h"

namespace ostrel::receiver {

int runDownloadLastCommand(const DownloadLastArguments& arguments) {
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
  return runCaptureSessions(services, arguments.directory, arguments.identityLogPath, false, true,
                            kDownloadLastHostWaitSeconds);
}

}  // namespace ostrel::receiver
