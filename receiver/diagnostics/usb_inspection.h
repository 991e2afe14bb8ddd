#pragma once

#include <string_view>

#include "platform/usb/usb_host.h"
#include "receiver/diagnostics/diagnostic_outcome.h"

namespace ostrel::receiver {

// The "role" the diagnostic reports give the dock.
inline constexpr std::string_view kDockRole = "docking-station";

// `inspect`: every USB device of vendor 0x0A0A with its standard descriptors,
// read with GET_DESCRIPTOR requests only (no vendor request, no interface
// claimed). Status 0 when exactly the dock and the sensor were found and fully
// read, 2 when the report is printed but incomplete, 1 when the devices cannot
// be enumerated.
[[nodiscard]] DiagnosticOutcome OstrelInspectUSBDevices(OstrelUSBHost& host);

// The outcome when the process has no USB host to enumerate (status 1).
[[nodiscard]] DiagnosticOutcome usbInspectionWithoutHost();

}  // namespace ostrel::receiver
