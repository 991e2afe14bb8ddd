#pragma once

// What a receiver's progress record means, decided from the record and a few
// plain facts about the run: the events the studio knows, the ones that show
// sensor activity, the texts and phase each known event shows, the verdict
// of the terminal record and the operator's text for a failed run.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "studio/ports/capture_phase.h"

namespace ostrel::studio {

// The events a progress record may carry and the studio acts on.
[[nodiscard]] bool isKnownProgressEvent(std::string_view event);
// Events that show the sensor at work: after the run was given up, any of
// them is a contradiction.
[[nodiscard]] bool isActivityEvent(std::string_view event);
// "stored_image_" events; of them only the four the receiver can send are
// stored-image events.
[[nodiscard]] bool hasStoredImageEventPrefix(std::string_view event);
[[nodiscard]] bool isStoredImageEvent(std::string_view event);

enum class FlagEffect { Keep, Set, Clear };

// What one known event (other than the terminal record) does to the run. An
// empty text leaves the field as it was; an empty continuous text is the
// plain one.
struct ProgressEventEffects {
  bool ignoredWhenSeen = false;          // after an exposure or image data
  bool ignoredWhenReplyPending = false;  // while a dock reply is pending
  FlagEffect commandResponsePending = FlagEffect::Keep;
  bool setsExposureDetected = false;
  bool setsReceivedImageData = false;
  std::string_view detail = {};
  std::string_view continuousDetail = {};
  std::string_view steps = {};
  std::string_view continuousSteps = {};
  OstrelCapturePhase phase = OstrelCapturePhase::kIdle;
};

// The effects of a known event other than "capture_finished"; nothing for
// any other name.
[[nodiscard]] const ProgressEventEffects* progressEventEffects(std::string_view event);

// The latest battery error flags say the battery is depleted or empty.
[[nodiscard]] bool batteryErrorSaysEmpty(const Json& batteryErrorRecord);

// The verdict of a "capture_finished" record.
struct TerminalRecordVerdict {
  std::optional<std::string> outcome;  // "outcome" when it is a string
  bool evidencePersisted = false;
  bool failed = false;  // "successful" is false
  bool success = false;
  bool cancellationPersisted = false;
};

// `storedDownloadTransport` is the download's transport during a
// stored-image download, nothing otherwise. A record cannot succeed once
// Ready was revoked by an error.
[[nodiscard]] TerminalRecordVerdict evaluateTerminalRecord(const Json& record, bool readyRevokedByError,
                                                           const std::optional<std::string>& storedDownloadTransport);

// The operator's text for a receiver run that ended without a verified image.
struct CaptureFailureFacts {
  bool batteryEmpty = false;
  bool reportedCaptureFailed = false;
  std::string_view outcome;
  bool evidencePersisted = false;
};
[[nodiscard]] std::string captureFailureDetailFor(const CaptureFailureFacts& facts);

// A stop the operator asked for ended as a clean, saved cancellation.
[[nodiscard]] bool isConfirmedCancellation(bool stopRequested, bool cancellationPersisted, bool readyRevokedByError,
                                           int exitStatus);

}  // namespace ostrel::studio
