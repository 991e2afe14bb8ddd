#pragma once

#include <memory>
#include <string>

#include "platform/usb/link_protocols.h"
#include "receiver/device/command_read_diagnostics.h"
#include "receiver/device/command_stream.h"
#include "receiver/device/endpoint_capture.h"

namespace ostrel {

// The USB objects a capture cycle talks through: the dock's interface, its
// request (0x01), reply (0x81) and image (0x82) pipes, the command stream over
// the reply pipe, the image reader over the image pipe, the reply pipe's read
// diagnostics, and the dock's USB serial. Each is empty until the cycle's
// set-up (or an earlier cycle of the run) has made it.
struct CaptureLink {
  OstrelLinkCheckInterface* interface = nullptr;
  std::shared_ptr<OstrelLinkCheckPipe> requestPipe;
  std::shared_ptr<OstrelLinkCheckPipe> responsePipe;
  std::shared_ptr<OstrelLinkCheckPipe> imagePipe;
  std::shared_ptr<OstrelCommandStream> stream;
  std::shared_ptr<OstrelEndpointCapture> reader;
  // Empty until the cycle's image reader is armed: reads before that (the
  // dock address preflight) are not part of the cycle's telemetry.
  std::shared_ptr<OstrelCommandReadDiagnostics> diagnostics;
  std::string dockUSBSerial;
};

}  // namespace ostrel
