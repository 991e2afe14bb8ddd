#pragma once

// Where the process's USB host comes from. Only the programs' entry points and
// runners need this; everything else takes a host or an environment it is given.

#include <memory>

#include "common/error.h"
#include "platform/usb/link_protocols.h"
#include "platform/usb/usb_host.h"

namespace ostrel {

// The process's USB host: the simulated bus when this is a development build
// (OSTREL_ENABLE_SIMULATOR) and OSTREL_SIMULATOR_DIR names its folder,
// otherwise the Linux bus. Null with an error when the simulated bus named by
// the variable cannot be reached.
[[nodiscard]] std::shared_ptr<OstrelUSBHost> OstrelCreateUSBHost(Error* error);

// A new link environment over the process's USB host (the Linux bus, or the
// simulated bus in a development build when OSTREL_SIMULATOR_DIR is set).
// Never null: when the host cannot be reached, its snapshots fail with
// "registry_enumeration_failed".
[[nodiscard]] std::unique_ptr<OstrelLinkCheckEnvironment> OstrelCreateLinkEnvironment(
    OstrelLinkCancellation cancellation);

}  // namespace ostrel
