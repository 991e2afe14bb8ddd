#pragma once

// The USB host of a development build pointed at the simulator daemon: the
// folder is the one named by OSTREL_SIMULATOR_DIR, which must belong to the
// user with mode 0700 and hold the daemon's socket.

#include <memory>
#include <string>

#include "common/error.h"
#include "platform/usb/usb_host.h"

namespace ostrel {

[[nodiscard]] std::unique_ptr<OstrelUSBHost> OstrelConnectSimulatedUSBHost(const std::string& folder, Error* error);

}  // namespace ostrel
