#pragma once

#include <memory>
#include <string>

#include "platform/usb/link_protocols.h"
#include "receiver/device/command_read_diagnostics.h"
#include "receiver/device/command_stream.h"
#include "receiver/device/endpoint_capture.h"

namespace ostrel {

// The USB objects a capture run talks through: the dock's interface, its
// request (0x01), reply (0x81) and image (0x82) pipes, the command stream over
// the reply pipe, the armed image reader over the image pipe, the reply
// pipe's read diagnostics, the dock's USB serial and whether a sensor sits in
// the dock. A run owns exactly one: the continuous context when the run has
// several cycles, the session in a one-shot run. Each member is empty until
// the first cycle's set-up has made it; later cycles reuse them.
struct CaptureLink {
  std::unique_ptr<OstrelLinkCheckInterface> interface;
  std::shared_ptr<OstrelLinkCheckPipe> requestPipe;
  std::shared_ptr<OstrelLinkCheckPipe> responsePipe;
  std::shared_ptr<OstrelLinkCheckPipe> imagePipe;
  std::shared_ptr<OstrelCommandStream> stream;
  std::shared_ptr<OstrelEndpointCapture> reader;
  // Empty until the first image reader is armed: reads before that (the
  // dock address preflight) are not part of a cycle's telemetry.
  std::shared_ptr<OstrelCommandReadDiagnostics> diagnostics;
  std::string dockUSBSerial;
  bool docked = true;
};

}  // namespace ostrel
