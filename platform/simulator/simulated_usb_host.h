#pragma once

// The USB host layer over a simulated bus: registry handles, enumeration,
// opened interfaces and bulk pipes, exactly as the Linux backend offers them,
// so the link environment, the identity query and the capture code run
// unchanged against the simulated dock and sensor. Works over the in-process
// bus and over the daemon's socket alike.

#include <memory>

#include "platform/simulator/bus_port.h"
#include "platform/usb/usb_host.h"

namespace ostrel::sim {

[[nodiscard]] std::unique_ptr<OstrelUSBHost> makeSimulatedUSBHost(std::shared_ptr<SimulatedBusPort> port);

// The same over an in-process bus that the caller keeps alive for as long as
// the host and everything opened through it (the usual test setup:
//   ManualClock clock;
//   auto bus = SimulatedBus::withVirtualTime(clock);
//   std::shared_ptr<OstrelUSBHost> host = makeSimulatedUSBHost(*bus);).
[[nodiscard]] std::unique_ptr<OstrelUSBHost> makeSimulatedUSBHost(SimulatedBusPort& bus);

}  // namespace ostrel::sim
