#pragma once

// The USB host: the registry (usb_registry.h) and the opening of what it
// lists. The Linux backend (sysfs + libusb, in platform/usb/io) and the
// simulated bus implement it; the link environment, the identity query and
// the link tools are written once over it, so the simulator exercises the same
// code as the real bus.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/error.h"
#include "platform/usb/link_protocols.h"
#include "platform/usb/usb_registry.h"

namespace ostrel {

// What one standard-descriptor reading of a USB device gave. Only
// GET_DESCRIPTOR requests on the default control pipe make it.
struct OstrelUSBStandardDescriptors {
  // The device descriptor as the device sent it (18 bytes), or nullopt when
  // it could not be read.
  std::optional<std::vector<std::uint8_t>> device;
  // Configuration descriptor 0 with everything it holds (as many bytes as the
  // device returned for its wTotalLength), or nullopt with
  // `configurationError` when it could not be read.
  std::optional<std::vector<std::uint8_t>> configuration;
  Error configurationError;
};

class OstrelUSBHost : public OstrelUSBRegistry {
 public:
  // Opens the USB interface of an interface entry (device identity re-checked
  // on the open device, interface claimed, alternate setting unchanged). The
  // entry stays owned by the caller.
  [[nodiscard]] virtual std::unique_ptr<OstrelLinkCheckInterface> openInterface(OstrelRegistryEntry entry,
                                                                                Error* error) = 0;

  // Opens the USB device of a device entry without claiming any interface
  // (device identity re-checked on the open device), reads its device
  // descriptor and configuration descriptor 0 with standard GET_DESCRIPTOR
  // requests and closes it again. Nothing else is sent. nullopt with the open
  // error when the device could not be opened. The entry stays owned by the
  // caller.
  [[nodiscard]] virtual std::optional<OstrelUSBStandardDescriptors> readStandardDescriptors(OstrelRegistryEntry entry,
                                                                                            Error* error) = 0;
};

}  // namespace ostrel
