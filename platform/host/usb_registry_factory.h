#pragma once

// Where a program that only watches the bus gets its USB registry: the Linux
// bus (sysfs), or in a development build the simulated bus when
// OSTREL_SIMULATOR_DIR names its folder, the same choice the USB host factory
// makes for the receiver, so both programs see one bus with the same registry
// entry identifiers. Nothing here links libusb.

#include <filesystem>
#include <memory>

#include "common/error.h"
#include "platform/usb/usb_registry.h"

namespace ostrel {

// The process's USB registry: the simulated bus when this is a development
// build and OSTREL_SIMULATOR_DIR names its folder, otherwise sysfs under
// `sysfsDevicesRoot`. Null with an error when the simulated bus named by the
// variable cannot be reached (never a fall-back to the real bus).
[[nodiscard]] std::shared_ptr<OstrelUSBRegistry> OstrelCreateUSBRegistry(const std::filesystem::path& sysfsDevicesRoot,
                                                                         Error* error);

}  // namespace ostrel
