/*
 * Connects to the simulator daemon through the given folder and wraps the resulting bus port in a
 * USB host, or returns null when connecting fails.
 */
#include "platform/simulator/simulated_host_factory.h"

#include "platform/simulator/remote_bus_port.h"
#include "platform/simulator/simulated_usb_host.h"

namespace ostrel {

std::unique_ptr<OstrelUSBHost> OstrelConnectSimulatedUSBHost(const std::string& folder, Error* error) {
  clearError(error);
  std::shared_ptr<sim::SimulatedBusPort> port = sim::connectRemoteBusPort(folder, error);
  if (!port) return nullptr;
  return sim::makeSimulatedUSBHost(std::move(port));
}

}  // namespace ostrel
