#pragma once

#include <cstdint>

namespace ostrel {

// When a capture started and last made progress, for the host deadline and the
// stall rule. Times are seconds of system uptime.
struct OstrelCaptureTiming {
  double startedAt = 0;
  double lastProgressAt = 0;
  std::uint64_t largestStreamBytes = 0;
  bool activityStarted = false;
};

enum class OstrelCaptureTimingVerdict : int {
  Running = 0,
  IdleDeadlineReached = 1,  // nothing arrived within the host wait
  Stalled = 2,              // activity started, then no progress for the stall time
};

void OstrelCaptureTimingStart(OstrelCaptureTiming& timing, double now);
void OstrelCaptureTimingObserve(OstrelCaptureTiming& timing, bool activity, std::uint64_t streamBytes, double now);

// A deadline or stall time of 0 disables that check; once activity has started
// the idle deadline no longer applies.
OstrelCaptureTimingVerdict OstrelCaptureTimingCheck(double now, double idleDeadlineSeconds, double stallSeconds,
                                                    OstrelCaptureTiming timing);

}  // namespace ostrel
