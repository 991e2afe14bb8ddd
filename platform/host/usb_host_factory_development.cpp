// The process's USB host in a development build: the simulated bus when
// OSTREL_SIMULATOR_DIR names its folder, the Linux bus otherwise.
#include "platform/host/usb_host_factory.h"

#include <cstdlib>
#include <string>

#include "platform/simulator/simulated_host_factory.h"
#include "platform/usb/io/linux_usb_host.h"

namespace ostrel {
namespace {

constexpr const char* kSimulatorFolderVariable = "OSTREL_SIMULATOR_DIR";

}  // namespace

std::shared_ptr<OstrelUSBHost> OstrelCreateUSBHost(Error* error) {
  clearError(error);
  const char* folder = ::secure_getenv(kSimulatorFolderVariable);
  if (folder == nullptr || *folder == '\0') return std::make_shared<LinuxUSBHost>();
  // A named but unreachable simulator is an error, never a fall-back to the
  // real bus.
  return OstrelConnectSimulatedUSBHost(std::string(folder), error);
}

}  // namespace ostrel
