#pragma once

// How the end of a continuous run's cycle and of its receiver launch are
// judged, from the terminal record and plain facts about the run. The
// controller gathers the facts and applies the verdicts.

#include <optional>
#include <string_view>

#include "common/json.h"

namespace ostrel::studio {

// 0, 130 and 143: a normal end, or an ordered end after SIGINT or SIGTERM.
[[nodiscard]] bool isCleanReceiverExit(int status);

// The record's part of an empty cycle: not successful, evidence persisted, no
// independent failure, nothing observed, the three counts each the number 0
// and no complete payload structure.
[[nodiscard]] bool recordShowsEmptyCycle(const Json& record);

// The record's part of a persisted failure terminal of the current cycle.
// `activitySeen`: the studio saw an exposure or image data.
[[nodiscard]] bool recordIsPersistedFailureTerminal(const Json& record, bool activitySeen);

// The record's part of a failure before the first cycle: "failed", not
// successful, an independent failure, nothing observed, zero counts and no
// complete payload structure.
[[nodiscard]] bool recordIsStartupFailure(const Json& record);

// The record the receiver prints when its lease fails, for an identity run
// that exited 75 (busy) or 73 (no lease); nothing for any other status.
[[nodiscard]] std::optional<Json> leaseFailureRecordForStatus(int status);

// The title and detail of a start-up failure, by the record's "reason".
struct StartupFailureTexts {
  std::string_view title;
  std::string_view detail;
};
[[nodiscard]] StartupFailureTexts startupFailureTextsFor(const Json& record);

// The kept terminal record of the completion trial's one capture proves a
// complete, persisted single capture.
[[nodiscard]] bool recordIsAcceptedTrialCapture(const Json& record);

// What the end of a continuous run's receiver launch means.
struct AutomaticExitFacts {
  int status = 0;
  bool expectedTrialExit = false;
  bool stopRequested = false;
  bool automaticPaused = false;
  bool closePending = false;
  bool quitPending = false;
  // The receiver died of the SIGINT the studio sent for a stop (status -1):
  // the end that was asked for, not a crash.
  bool endedByRequestedInterrupt = false;
  bool retirementPending = false;
  // Everything a clean retirement needs apart from the exit status.
  bool retirementProven = false;
  bool cycleCommitted = false;  // a cycle of this run was committed
};
struct AutomaticExitVerdict {
  bool trialFinished = false;
  bool retirementFailed = false;
  bool fault = false;
  bool pause = false;
  // The receiver ended without being asked to (no stop, or an unclean end
  // after none): the run is over, and a fresh docking may start the next.
  bool unasked = false;
};
[[nodiscard]] AutomaticExitVerdict judgeAutomaticReceiverExit(const AutomaticExitFacts& facts);

}  // namespace ostrel::studio
