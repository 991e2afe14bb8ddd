#pragma once

// The dock monitor's reading of the USB registry: one walk over the USB
// device entries, never opening a device, keeping the dock and docked-sensor
// entries with their registry entry identifiers (the ones the receiver sees,
// from the same registry layer) and USB serials.

#include <filesystem>
#include <functional>
#include <memory>

#include "common/error.h"
#include "platform/usb/sysfs_entry.h"
#include "platform/usb/usb_registry.h"
#include "studio/dock/dock_presence_model.h"

namespace ostrel::studio {

// One reading per call: the matching records, or nothing when the reading
// cannot be trusted.
using DockRegistryReader = std::function<DockRegistryReading()>;

// Makes the registry a reader walks; null with an error when it cannot be
// reached.
using DockRegistryConnector = std::function<std::shared_ptr<OstrelUSBRegistry>(Error*)>;

// One walk over `registry`'s device entries. Nothing when the registry
// cannot be walked, a matching entry has no usable identifier, more than
// kMaximumDockUSBRecords entries match, the walk passes
// kMaximumDockRegistryEntries entries, or the bus changed during the walk (a
// device left or arrived), so a disturbed walk never reads as a wrong
// configuration. A registry whose folder does not exist (a machine without
// USB) reads as no devices. Every entry handle is released.
[[nodiscard]] DockRegistryReading readDockRegistry(OstrelUSBRegistry& registry);

// A reader over the registry `connect` makes, connected at its first
// reading; after a reading whose walk could not start it connects again at
// the next, so a simulator daemon that restarts is found again.
[[nodiscard]] DockRegistryReader makeDockRegistryReader(DockRegistryConnector connect);

// The process's registry (sysfs under `sysfsDevicesRoot`, or in a
// development build the simulated bus named by OSTREL_SIMULATOR_DIR).
[[nodiscard]] DockRegistryReader systemDockRegistryReader(
    const std::filesystem::path& sysfsDevicesRoot = kSysfsUSBDevicesRoot);

}  // namespace ostrel::studio
