#pragma once

// The client side of the simulator daemon: the bus port answered over the
// daemon's socket. Transfers may run on several threads at once (the image
// reader and the command channel), so each request takes a connection of its
// own from a small pool; all connections belong to one session, whose opened
// interfaces the daemon releases when the last connection ends.

#include <memory>

#include "common/unique_fd.h"
#include "platform/simulator/bus_port.h"

namespace ostrel::sim {

// Connects to the daemon in `folder` (checked as openPrivateSimulatorFolder
// does) and greets it; null with an error when it cannot be reached.
[[nodiscard]] std::shared_ptr<SimulatedBusPort> connectRemoteBusPort(const std::string& folder, Error* error);

}  // namespace ostrel::sim
