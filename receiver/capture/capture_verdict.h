#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "receiver/capture/capture_classification.h"

namespace ostrel {

// What an idle redock left behind when it ended a continuous cycle.
struct IdleRedockFacts {
  std::uint64_t captureIndex = 0;
  bool previousCapturesCompleted = false;
  bool evidenceObserved = false;  // activity timing or the run's exposure or reception evidence
  bool runStateFailed = false;
  std::uint64_t endpointStreamBytes = 0;
  std::uint64_t imagePayloadBytes = 0;
  std::uint64_t dataFrames = 0;
  bool commandBytesPending = false;
};

// The cycle's status after the loop, before the evidence is written.
struct FirstPassVerdict {
  int status = capture_status::kSuccess;
  // The idle redock retired the cycle: no image was expected.
  bool retired = false;
  OstrelTransportEndState transportEndState = OstrelTransportEndState::NotEvaluated;
  // The idle redock could not retire the cycle and nothing else explains
  // the failure: the cycle records kIdleRedockNotRetirableText as its
  // command-channel failure.
  bool idleRedockNotRetirable = false;
};

inline constexpr std::string_view kIdleRedockNotRetirableText =
    "Idle redock retirement received image, exposure, or incomplete transport evidence.";

// A set-up status stands; otherwise the findings decide, and an idle redock
// either retires the cycle or fails it.
[[nodiscard]] FirstPassVerdict OstrelCaptureFirstPassVerdict(const OstrelCaptureFindings& findings,
                                                             std::optional<int> setupStatus,
                                                             const std::optional<IdleRedockFacts>& idleRedock);

// The settled verdict of a cycle whose status is known.
struct CaptureVerdict {
  bool independentFailure = false;
  int finalStatus = capture_status::kSuccess;
  bool cancelled = false;  // SIGINT or SIGTERM decided the status
  std::string_view outcome;
  std::string errorText;
};

// `signalNumber` is the signal recorded before the result was settled.
[[nodiscard]] CaptureVerdict OstrelCaptureSettledVerdict(const OstrelCaptureFindings& findings, int status,
                                                         int signalNumber, bool retired);

}  // namespace ostrel
