#pragma once

#include <cstddef>

namespace ostrel {

// Every time and pacing constant of a capture session in one place. The
// defaults are the production values and the only ones the receiver uses;
// tests pass the same struct so that they run on the same numbers over a
// virtual clock.
struct OstrelCaptureTimingSettings {
  double transferStallSeconds = 30.0;               // no byte progress after activity began
  double terminalGraceSeconds = 0.5;                // a complete payload waits this long for its terminal frame
  double shortSleepSeconds = 0.02;                  // while image evidence flows or a tail is awaited
  double passSleepSeconds = 0.1;                    // an idle loop pass
  double progressSpacingSeconds = 0.1;              // between image_transfer_progress records
  double commandReadTimeoutSeconds = 0.2;           // one read of the reply endpoint 0x81
  double commandWriteTimeoutSeconds = 1.0;          // one write on the request endpoint 0x01
  unsigned commandReplyReads = 5;                   // reads a command waits for its reply
  double flagsQueryIntervalSeconds = 0.5;           // dock flags while the link is down
  double flagsQueryConnectedIntervalSeconds = 3.0;  // dock flags while connected
  unsigned maximumScanAttempts = 3;
  double scanIntervalSeconds = 4.0;
  double statusRequestIntervalSeconds = 7.0;
  double storedImageHostWaitSeconds = 120.0;
  double storedImageRequestWriteTimeoutSeconds = 2.0;  // the one 0x72 write
  double storedImageAcceptanceSeconds = 5.0;           // for the dock's acceptance of the 0x72
  unsigned idleRedockDrainReads = 5;
  std::size_t eventBudget = 16'320;  // buffered records per flush window (16,384 minus 64)
};

// The buffer of one read of the reply endpoint.
inline constexpr std::size_t kCaptureCommandReadBufferBytes = 4096;

}  // namespace ostrel
