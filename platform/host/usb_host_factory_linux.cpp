// The process's USB host in a build without the simulated bus.
#include "platform/host/usb_host_factory.h"

#include "platform/usb/io/linux_usb_host.h"

namespace ostrel {

std::shared_ptr<OstrelUSBHost> OstrelCreateUSBHost(Error* error) {
  clearError(error);
  return std::make_shared<LinuxUSBHost>();
}

}  // namespace ostrel
