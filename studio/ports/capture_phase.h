#pragma once

// The workspace's acquisition phase (0 to 6), which the status strip shows as
// a coloured signal and a title and the capture title takes its colour from.
// The numbers are written to the journal, so they never change.

namespace ostrel::studio {

enum class OstrelCapturePhase : unsigned {
  kIdle = 0,
  kSensorBusy = 1,
  kReady = 2,
  kDownloading = 3,
  kProcessing = 4,
  kImageAvailable = 5,
  // Something is wrong: the operator must not expose.
  kAttention = 6,
};

// The phase as the journal and the screenshots name it.
[[nodiscard]] constexpr unsigned phaseNumber(OstrelCapturePhase phase) { return static_cast<unsigned>(phase); }

}  // namespace ostrel::studio
