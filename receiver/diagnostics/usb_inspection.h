#pragma once

#include "platform/usb/usb_host.h"
#include "receiver/diagnostics/diagnostic_outcome.h"

namespace ostrel::receiver {

// `inspect`: every USB device of vendor 0x0A0A with its standard descriptors,
// read with GET_DESCRIPTOR requests only (no vendor request, no interface
// claimed). Status 0 when exactly the dock and the sensor were found and fully
// read, 2 when the report is printed but incomplete, 1 when the devices cannot
// be enumerated.
DiagnosticOutcome OstrelInspectUSBDevices(OstrelUSBHost& host);

// The command over the process's USB host; returns the exit status (1 also
// when the report cannot be encoded).
int runUSBInspection();

}  // namespace ostrel::receiver
