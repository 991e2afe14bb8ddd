// The process's USB registry in a development build: the simulated bus when
// OSTREL_SIMULATOR_DIR names its folder, sysfs otherwise.
#include "platform/host/usb_registry_factory.h"

#include <cstdlib>
#include <string>

#include "platform/simulator/simulated_host_factory.h"
#include "platform/usb/sysfs_usb_registry.h"

namespace ostrel {
namespace {

constexpr const char* kSimulatorFolderVariable = "OSTREL_SIMULATOR_DIR";

}  // namespace

std::shared_ptr<OstrelUSBRegistry> OstrelCreateUSBRegistry(const std::filesystem::path& sysfsDevicesRoot,
                                                           Error* error) {
  clearError(error);
  const char* folder = ::secure_getenv(kSimulatorFolderVariable);
  if (folder == nullptr || *folder == '\0') return std::make_shared<SysfsUSBRegistry>(sysfsDevicesRoot);
  return OstrelConnectSimulatedUSBHost(std::string(folder), error);
}

}  // namespace ostrel
