// `ostrelctl capture` and `ostrelctl download-last`: the capture driver over
// the process's USB host (the Linux bus, or the simulated bus of a
// development build) on the system clock. download-last is the driver's
// stored-image run: one guarded 0x72 request and no controller pipe.

#include <unistd.h>

#include <cstdio>

#include "common/clock.h"
#include "platform/host/usb_host_factory.h"
#include "receiver/capture/capture_driver.h"
#include "receiver/main/receiver_commands.h"

namespace ostrel::receiver {
namespace {

int runCaptureDriver(const ReceiverRunContext& run, const std::string& directory, const std::string& identityLogPath,
                     CaptureRunMode mode, double hostWaitSeconds) {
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
  return runCaptureSessions(services, run, directory, identityLogPath, mode, hostWaitSeconds);
}

}  // namespace

int runCaptureCommand(const CaptureArguments& arguments, const ReceiverRunContext& run) {
  return runCaptureDriver(run, arguments.directory, arguments.identityLogPath,
                          arguments.continuous ? CaptureRunMode::FirstContinuous : CaptureRunMode::OneShot,
                          arguments.hostWaitSeconds);
}

int runDownloadLastCommand(const DownloadLastArguments& arguments, const ReceiverRunContext& run) {
  return runCaptureDriver(run, arguments.directory, arguments.identityLogPath, CaptureRunMode::StoredImage,
                          kDownloadLastHostWaitSeconds);
}

}  // namespace ostrel::receiver
