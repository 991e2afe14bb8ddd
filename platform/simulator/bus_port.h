#pragma once

// What the host side of the simulator needs from a simulated bus: the
// registry, opening an interface, alternate settings and bulk transfers. The
// in-process bus implements it directly; the daemon's client implements it
// with requests on the daemon's socket. The USB host adapter is written once
// over it, so both modes run the same host code.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "platform/usb/usb_host.h"

namespace ostrel::sim {

// One registry entry as the bus lists it.
struct SimRegistryEntry {
  std::uint64_t registryEntryID = 0;
  USBEntryKind kind = USBEntryKind::Other;
  std::uint64_t parentRegistryEntryID = 0;  // the USB device of an interface; 0 for none
  Json properties = Json::object();         // "idVendor", "idProduct", "bInterfaceNumber", "USB Serial Number";
                                            // devices also "USB Product Name", "USBSpeed"
};

struct SimRegistryListing {
  std::uint64_t generation = 0;  // changes whenever an entry appears or vanishes
  std::vector<SimRegistryEntry> entries;
};

// The result of one bulk transfer. A failed transfer carries an
// "OstrelUSBHost" error; a time-out may still report bytes.
struct SimTransferResult {
  bool succeeded = false;
  std::size_t bytesTransferred = 0;
  Error error;
};

// True for an IN endpoint (the device sends), from bit 7 of its address.
inline bool isInEndpoint(std::uint8_t endpoint) { return (endpoint & 0x80u) != 0; }

class SimulatedBusPort {
 public:
  virtual ~SimulatedBusPort() = default;

  [[nodiscard]] virtual std::optional<SimRegistryListing> listRegistry(Error* error) = 0;
  // The current registry generation, or nullopt when the bus cannot be asked.
  [[nodiscard]] virtual std::optional<std::uint64_t> registryGeneration(Error* error) = 0;

  // Opens interface 5 of an attached device; answers a handle (never 0).
  [[nodiscard]] virtual std::optional<std::uint64_t> openInterface(std::uint64_t interfaceEntryID, Error* error) = 0;
  [[nodiscard]] virtual bool selectAlternateSetting(std::uint64_t handle, std::uint8_t setting, Error* error) = 0;
  // True when the current alternate setting has this bulk endpoint.
  [[nodiscard]] virtual bool hasEndpoint(std::uint64_t handle, std::uint8_t endpoint, Error* error) = 0;
  // OUT: writes `data`; IN: reads up to data.size() bytes into it.
  [[nodiscard]] virtual SimTransferResult transfer(std::uint64_t handle, std::uint8_t endpoint,
                                                   std::span<std::uint8_t> data, double timeoutSeconds) = 0;
  virtual void closeInterface(std::uint64_t handle) = 0;
  // A host reader that keeps reading an IN pipe from its own thread begins
  // or has ended (see OstrelLinkCheckPipe). Only a bus on virtual time needs
  // to know.
  virtual void noteContinuousReader(std::uint64_t /*handle*/, std::uint8_t /*endpoint*/, bool /*begins*/) {}

  // Opens an attached device (not an interface) for standard descriptor
  // reads, reads its device descriptor and configuration descriptor 0 and
  // closes it again; nullopt with the open error.
  [[nodiscard]] virtual std::optional<OstrelUSBStandardDescriptors> readStandardDescriptors(std::uint64_t deviceEntryID,
                                                                                            Error* error) = 0;
};

}  // namespace ostrel::sim
