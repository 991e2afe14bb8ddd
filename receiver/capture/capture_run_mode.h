#pragma once

namespace ostrel {

// How a capture cycle sits in its run. A one-shot run has one cycle and no
// run context; a continuous run has a first cycle that sets the dock up and
// later cycles that reuse its link; a stored-image run is a single cycle
// with a run context and no controller pipe.
enum class CaptureRunMode { OneShot, FirstContinuous, LaterContinuous, StoredImage };

// What a cycle of each mode does differently. Everything a cycle does that
// depends on its mode is decided here rather than by testing for a context.
struct CaptureRunPolicy {
  // The run context keeps the state machine, the identity, the link and the
  // next cycle's folder; the cycle reads and updates them.
  bool usesRunContext = false;
  // The cycle sets the dock up (dock lookup, interface, pipes, address
  // preflight, image reader); otherwise it reuses the run's link.
  bool setsUpDock = false;
  // The dock and sensor must each be the only one on the bus, and the run
  // binds their registry entries into an identity epoch.
  bool requiresUniqueDevices = false;
  // The session owns the link and lets its interface go when the cycle
  // closes; otherwise the run context keeps it for the next cycle.
  bool sessionOwnsLink = false;
  // Exposure is taken from the run state's evidence rather than from the
  // command stream alone.
  bool exposureFromRunState = false;
  // Progress records carry the cycle's index and folder.
  bool emitsLocationFields = false;
  // The cycle announces `cycle_waiting` when armed.
  bool announcesCycleWaiting = false;
  // The controller pipe's acknowledgement (or, for a stored image, the
  // pickup) gates readiness.
  bool pollsAcknowledgement = false;
  // The cycle sends the one stored-image request instead of waiting for an
  // exposure, and its records carry the stored-image keys.
  bool requestsStoredImage = false;
  // The cycle grants readiness on the run's prepared reader without any
  // wireless set-up of its own.
  bool grantsLaterCycleReadiness = false;
  // A successful cycle may prepare the next folder and arm its reader.
  bool mayArmNextCycle = false;
  // A published Ready holds the loop in read-only passes until the exposure.
  bool holdsPublishedReady = false;
};

[[nodiscard]] CaptureRunPolicy captureRunPolicy(CaptureRunMode mode);

}  // namespace ostrel
