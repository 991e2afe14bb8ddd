/*
 * Two stateless predicates over facts the caller has gathered: one lets an empty cycle end without
 * failure, the other tells when searching for the sensor has run its course.
 */
#include "receiver/capture/continuous_capture_rules.h"

#include "protocol/evidence_names.h"
#include "receiver/capture/continuous_capture_state.h"

namespace ostrel {

namespace {
constexpr std::uint64_t kExhaustingScanAttempts = 3;
}

bool OstrelIdleRedockCanRetire(std::uint64_t captureIndex, bool previousCapturesCompleted,
                               bool exposureOrReceptionObserved, std::uint64_t streamBytes, std::uint64_t payloadBytes,
                               std::uint64_t dataFrames, bool failurePresent, bool callerCondition) {
  // Index 1 has no earlier capture, so previousCapturesCompleted is ignored there and required
  // from index 2 on. A single stream byte or data frame is enough to refuse.
  return captureIndex >= 1 && captureIndex <= protocol::kMaximumCycles && !failurePresent &&
         (captureIndex == 1 || previousCapturesCompleted) && !exposureOrReceptionObserved && streamBytes == 0 &&
         payloadBytes == 0 && dataFrames == 0 && callerCondition;
}

bool OstrelWirelessSearchIsExhausted(std::uint64_t scanAttempts, bool flagsDecoded, bool scanning, bool connected,
                                     bool receptionOnly) {
  // Three attempts with a scan still running give false, because that scan may yet find the
  // sensor.
  return scanAttempts >= kExhaustingScanAttempts && flagsDecoded && !scanning && !connected && !receptionOnly;
}

}  // namespace ostrel
