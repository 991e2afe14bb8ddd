#pragma once

#include <cstdint>
#include <optional>

#include "receiver/device/command_stream.h"

namespace ostrel {

// A cycle's wireless set-up and readiness: whether Ready is published, the
// dock's view of the connection, the scans sent, when flags and status were
// last asked for, and which of its announcements were made.
struct WirelessSetupState {
  bool readyPublished = false;
  bool connected = false;
  bool connectionConfirmed = false;
  bool scanInProgress = false;
  unsigned scanAttempts = 0;
  bool scanCommandSent = false;
  double lastScanAt = 0;
  std::optional<double> lastFlagsQueryAt;
  std::optional<double> lastStatusRequestAt;
  bool flagsDecodedThisPass = false;
  std::uint64_t flagsRequestGeneration = 0;
  std::optional<OstrelCommandFrame> lateFlagsReply;
  bool pendingAnnounced = false;
  bool searchExhaustedAnnounced = false;
  bool cycleReadyAnnounced = false;

  // A docking change starts the connection over; scans and announcements
  // stay counted.
  void restartConnection() {
    readyPublished = false;
    connected = false;
    connectionConfirmed = false;
    scanInProgress = false;
    lastFlagsQueryAt.reset();
    lastStatusRequestAt.reset();
  }
};

}  // namespace ostrel
