/*
 * Decides when a capture has waited too long, using one limit at a time: the idle deadline counts
 * from the start until activity or bytes are seen, and the stall limit then counts from the last
 * progress.
 */
#include "receiver/capture/capture_timing.h"

#include <algorithm>

namespace ostrel {

void OstrelCaptureTimingStart(OstrelCaptureTiming& timing, double now) {
  timing = OstrelCaptureTiming{now, now, 0, false};
}

void OstrelCaptureTimingObserve(OstrelCaptureTiming& timing, bool activity, std::uint64_t streamBytes, double now) {
  if (!timing.activityStarted && (activity || streamBytes != 0)) {
    timing.activityStarted = true;
    timing.lastProgressAt = std::max(timing.startedAt, now);
  }
  // Only growth beyond the largest count seen is progress; a repeated or smaller count leaves the
  // stall clock running.
  if (streamBytes > timing.largestStreamBytes) {
    timing.largestStreamBytes = streamBytes;
    timing.lastProgressAt = std::max(timing.lastProgressAt, now);
  }
}

OstrelCaptureTimingVerdict OstrelCaptureTimingCheck(double now, double idleDeadlineSeconds, double stallSeconds,
                                                    OstrelCaptureTiming timing) {
  if (timing.activityStarted) {
    // With progress at 100 and a limit of 5, 104 is Running and 105 is Stalled. A limit of zero
    // turns the check off.
    return stallSeconds > 0 && now - timing.lastProgressAt >= stallSeconds ? OstrelCaptureTimingVerdict::Stalled
                                                                           : OstrelCaptureTimingVerdict::Running;
  }
  return idleDeadlineSeconds > 0 && now - timing.startedAt >= idleDeadlineSeconds
             ? OstrelCaptureTimingVerdict::IdleDeadlineReached
             : OstrelCaptureTimingVerdict::Running;
}

}  // namespace ostrel
