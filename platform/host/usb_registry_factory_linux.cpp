// The process's USB registry in a build without the simulated bus.
#include "platform/host/usb_registry_factory.h"

#include "platform/usb/sysfs_usb_registry.h"

namespace ostrel {

std::shared_ptr<OstrelUSBRegistry> OstrelCreateUSBRegistry(const std::filesystem::path& sysfsDevicesRoot,
                                                           Error* error) {
  clearError(error);
  return std::make_shared<SysfsUSBRegistry>(sysfsDevicesRoot);
}

}  // namespace ostrel
