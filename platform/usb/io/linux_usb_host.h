#pragma once

// The Linux USB host: the registry is sysfs (SysfsUSBRegistry, which this host
// reads through), devices are opened through their usbfs node
// (/dev/bus/usb/BBB/DDD) and driven with libusb. Both roots are constructor
// parameters so the registry side can be tested against a fake sysfs tree.

#include <filesystem>

#include "platform/usb/sysfs_entry.h"
#include "platform/usb/sysfs_usb_registry.h"
#include "platform/usb/usb_host.h"

namespace ostrel {

// The folder of usbfs device nodes, one folder per bus.
inline constexpr const char* kUSBDeviceNodeRoot = "/dev/bus/usb";

class LinuxUSBHost final : public OstrelUSBHost {
 public:
  explicit LinuxUSBHost(std::filesystem::path sysfsDevicesRoot = kSysfsUSBDevicesRoot,
                        std::filesystem::path deviceNodeRoot = kUSBDeviceNodeRoot);
  ~LinuxUSBHost() override;

  [[nodiscard]] std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateInterfaces(Error* error) override;
  [[nodiscard]] std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateDevices(Error* error) override;
  [[nodiscard]] std::optional<std::uint64_t> registryEntryID(OstrelRegistryEntry entry) override;
  [[nodiscard]] USBEntryKind entryKind(OstrelRegistryEntry entry) override;
  [[nodiscard]] std::optional<Json> property(OstrelRegistryEntry entry, std::string_view name) override;
  [[nodiscard]] OstrelRegistryEntry copyParentEntry(OstrelRegistryEntry entry) override;
  void releaseEntry(OstrelRegistryEntry entry) override;
  [[nodiscard]] std::unique_ptr<OstrelLinkCheckInterface> openInterface(OstrelRegistryEntry entry,
                                                                        Error* error) override;
  [[nodiscard]] std::optional<OstrelUSBStandardDescriptors> readStandardDescriptors(OstrelRegistryEntry entry,
                                                                                    Error* error) override;

  // Handles currently held by callers (for tests of ownership).
  [[nodiscard]] std::size_t heldEntryCount() { return registry_.heldEntryCount(); }

 private:
  SysfsUSBRegistry registry_;
  std::filesystem::path deviceNodeRoot_;
};

}  // namespace ostrel
