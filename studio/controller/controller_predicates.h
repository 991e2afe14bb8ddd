#pragma once

// The controller's decisions over its own state: whether something may
// happen now. Each is a plain function of the state and of the few facts the
// controller gathers elsewhere (the canvas's render error, the docking's
// eligibility), so a table of states shows what each one allows.

#include <cstdint>

#include "common/json.h"
#include "studio/controller/controller_state.h"

namespace ostrel::studio::controller_rules {

// A decode, the work after a successful capture or a delivery still runs:
// the shown image is not to be replaced or left behind meanwhile.
[[nodiscard]] bool imageWorkInFlight(const ControllerState& state);

// The continuous receiver waits without any sign of an exposure and nothing
// decodes: stopping it loses no image.
[[nodiscard]] bool receiverIsIdle(const ControllerState& state);

// The capture target may no longer change: the running capture has committed
// or seen its cycle.
[[nodiscard]] bool captureTargetLocked(const ControllerState& state);

// Nothing the receiver or the workspace did contradicts a stored-image
// retrieval.
[[nodiscard]] bool storedRetrievalUncontradicted(const ControllerState& state);

// A stored-image download runs over the docked USB connection.
[[nodiscard]] bool storedDownloadOverUSB(const ControllerState& state);

// The continuous run's current cycle has seen nothing and left nothing to do.
[[nodiscard]] bool automaticCycleIsLocallyEmpty(const ControllerState& state, bool canvasHasRenderError);

// The calibrated result belongs to the very pixels decoded and the sensor and
// calibration file they are shown under.
[[nodiscard]] bool hasCurrentCalibratedResult(const ControllerState& state);

// The launch asks for link initialization and the dock shows the approved
// link pair.
[[nodiscard]] bool automaticLinkInitializationChosen(const ControllerState& state);

// Facts the image download from the sensor's memory depends on beyond the
// state: whether the docking is eligible for an identity, and whether the
// continuous run's current cycle is empty.
struct LastImageDownloadFacts {
  bool identityEligible = false;
  bool currentCycleEmpty = false;
  bool receiverRunning = false;
};

// The image kept in the docked sensor's memory may be downloaded now.
[[nodiscard]] bool mayDownloadLastImage(const ControllerState& state, const LastImageDownloadFacts& facts);

// Facts a continuous run's cycle is judged by beyond the state: which cycle,
// and whether the canvas shows a render error. The cycle's folder follows
// from the run's session in the state.
struct AutomaticCycleFacts {
  std::uint64_t index = 0;
  bool canvasHasRenderError = false;
};

// Cycle `facts.index` is the next one, empty, and either committed or waiting
// for its target.
[[nodiscard]] bool emptyAutomaticCycleStateForIndex(const ControllerState& state, const AutomaticCycleFacts& facts);

// Cycle `facts.index` is the next one, empty, and the receiver has not
// announced it yet (a stop came before its "cycle_waiting").
[[nodiscard]] bool emptyUnannouncedAutomaticCycle(const ControllerState& state, const AutomaticCycleFacts& facts);

// Facts a terminal record of a continuous run is judged by beyond the state.
struct ReportedTerminalFacts {
  Json record;
  bool canvasHasRenderError = false;
};

// The receiver reported, and saved, the failure of the committed cycle and
// will end by itself.
[[nodiscard]] bool isPersistedCurrentAutomaticFailureTerminal(const ControllerState& state,
                                                              const ReportedTerminalFacts& facts);

// Facts the end of a receiver launch is judged by beyond the state: its exit
// status, and whether the canvas shows a render error.
struct ReceiverExitFacts {
  int status = 0;
  bool canvasHasRenderError = false;
};

// The completion trial ended as it should: one proven, saved capture, and
// nothing else went wrong.
[[nodiscard]] bool isExpectedCompletionTrialExit(const ControllerState& state, const ReceiverExitFacts& facts);

// A stop the operator asked for ended as a clean, saved cancellation.
[[nodiscard]] bool isConfirmedCancellationForStatus(const ControllerState& state, const ReceiverExitFacts& facts);

}  // namespace ostrel::studio::controller_rules
