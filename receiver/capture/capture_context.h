#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error.h"
#include "common/json.h"
#include "platform/signals/cancellation_signal.h"
#include "platform/usb/link_protocols.h"
#include "platform/usb/usb_host.h"
#include "receiver/capture/capture_link.h"
#include "receiver/capture/capture_run_mode.h"
#include "receiver/capture/capture_timing_settings.h"
#include "receiver/capture/continuous_capture_state.h"
#include "receiver/capture/continuous_identity_epoch.h"
#include "receiver/capture/stored_image_request.h"
#include "receiver/device/command_read_diagnostics.h"
#include "receiver/device/command_stream.h"
#include "receiver/device/endpoint_capture.h"

#include <ostrel_build_settings.h>

namespace ostrel {

// A moment of a capture cycle that measurements and tests may watch:
// "reception_ended" when the poll loop has ended, "capture_finished" once
// that record was emitted, "completion_request_ready" when the final-tail
// trial's claim is on disk and its request is about to be handed to the
// image reader (`reader` is then that reader), "stored_image_sensor_ready"
// when a stored-image run published Ready.
struct CaptureMilestone {
  std::string_view name;
  const OstrelEndpointCapture* reader = nullptr;
};

// What a capture run talks to: the USB host (Linux bus or simulator), the
// clock of every wait and deadline, the timing constants and the controller
// pipe of a continuous run.
struct OstrelCaptureServices {
  std::shared_ptr<OstrelUSBHost> host;
  Clock* clock = nullptr;
  OstrelCaptureTimingSettings timing;
  int controllerFd = 0;
  // Told of a cycle's milestones; for measurements and tests, empty
  // otherwise.
  std::function<void(const CaptureMilestone& milestone)> milestoneObserver;
  // The one sensor serial for which the final-tail completion trial may run;
  // empty (the default build) approves none.
  std::string approvedTrialSensorSerial = build::kApprovedTrialSensorSerial;
};

// The first cycle's wireless-setup progression (scan, flags, connection
// notification, priority status request), tied to one stream, interface and
// identity epoch.
struct OstrelInitialStatusProbe {
  bool initiallyDocked = false;
  bool observedInitialUndock = false;
  bool initialScanAttempted = false;
  bool attempted = false;
  bool accepted = false;
  bool resolved = false;
  const OstrelCommandStream* stream = nullptr;
  const OstrelLinkCheckInterface* interface = nullptr;
  const OstrelContinuousIdentityEpoch* identityEpoch = nullptr;
  std::uint64_t initialPreflightGeneration = 0;
  std::uint64_t scanGeneration = 0;
  std::uint64_t acceptedScanGeneration = 0;
  std::uint64_t flagsGeneration = 0;
  std::uint64_t notificationGeneration = 0;
  std::uint64_t statusGeneration = 0;
  std::optional<OstrelCommandFrame> flagsReply;
};

// The context of one continuous capture run: its state machine, the identity
// it is bound to, the USB objects opened in cycle 1 and reused after, the
// current cycle's reader and diagnostics, and the next cycle's prepared folder.
struct OstrelContinuousCaptureContext {
  OstrelContinuousCaptureState state;
  std::string rootDirectory;
  bool storedImageMode = false;
  bool tailCompletionTrialEnabled = false;

  std::optional<Json> identity;  // the identity document's "device" object
  std::uint64_t dockRegistryEntryID = 0;
  std::uint64_t sensorRegistryEntryID = 0;
  std::unique_ptr<OstrelContinuousIdentityEpoch> identityEpoch;

  // The run's one link: made by the first cycle, reused by the later ones;
  // its reader and diagnostics are those of the cycle armed now.
  CaptureLink link;

  std::optional<OstrelLinkIOData> responseReadBuffer;
  const OstrelLinkCheckInterface* responseReadBufferInterface = nullptr;
  const OstrelLinkCheckPipe* responseReadBufferPipe = nullptr;

  std::optional<std::string> preparedDirectory;
  std::optional<Error> continuationError;

  bool idleRedockRequested = false;
  std::uint64_t idleRedockSensorEntryID = 0;
  std::optional<Error> idleRedockCancellationReadAbort;

  std::unique_ptr<OstrelInitialStatusProbe> initialStatusProbe;

  // The stored-image run's one request 0x72 (download-last): its guard, whether
  // the request was written, and the time text of its intention record.
  std::unique_ptr<OstrelStoredImageRequest> storedImageRequest;
  bool storedImageRequestSent = false;
  std::optional<std::string> storedImageRequestStartedAtUTC;

  // The approved final-tail trial: the prefix files were persisted, the
  // request was attempted, it was written exactly; disqualification and the
  // 0x0A14 status time come from the command channel. Never cleared in a run.
  bool tailCompletionCommandAttempted = false;
  bool tailCompletionCommandSent = false;
  bool tailCompletionPrefixPersisted = false;
  bool tailCompletionDisqualified = false;
  double tailCompletionStatusAt = 0;
};

// The per-poll live identity check: may request an idle redock; latches
// "The unique live dock or sensor identity changed." in the state on any
// other mismatch. False without a context, once a signal was recorded or
// once an idle redock was requested.
[[nodiscard]] bool revalidateLiveIdentity(OstrelContinuousCaptureContext* context, OstrelUSBHost& host,
                                          const platform::CancellationSignal& cancellation);

// Before a cycle is retired as redocked: the very sensor recorded at the idle
// redock still sits in the run's dock. Changes nothing.
[[nodiscard]] bool idleRedockIdentityStillMatches(const OstrelContinuousCaptureContext* context, OstrelUSBHost& host);

// The context's probe when it belongs to `stream` and to the context's
// interface and epoch; null otherwise (and without a context).
[[nodiscard]] OstrelInitialStatusProbe* currentInitialStatusProbe(OstrelContinuousCaptureContext* context,
                                                                  const OstrelCommandStream* stream);

// The mode of the cycle about to run under `context` (null in a one-shot
// run). A stored-image run has a single cycle.
[[nodiscard]] CaptureRunMode captureRunMode(const OstrelContinuousCaptureContext* context);

// Whether exposure or reception has been observed in the run (the state's
// evidence, or in cycle 1 a command stream already reception-only).
[[nodiscard]] bool exposureOrReceptionObserved(const OstrelContinuousCaptureContext& context);

}  // namespace ostrel
