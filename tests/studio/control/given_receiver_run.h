#pragma once

// Test set-up for the receiver run and the cycle it reports: each `given…`
// brings a controller state to one situation through the same steps the
// controller takes, so a test cannot make a state those steps could not.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "studio/controller/controller_state.h"
#include "studio/supervision/progress_intake.h"
#include "studio/supervision/progress_record_rules.h"

namespace ostrel::studio::testing {

// --- The receiver run --------------------------------------------------------

inline void givenSession(ControllerState& state, std::filesystem::path session) {
  state.receiver.beginSession(std::move(session));
}

inline void givenNoSession(ControllerState& state) { state.receiver.beginSession(std::nullopt); }

inline void givenCaptureFolder(ControllerState& state, std::filesystem::path folder) {
  state.receiver.captureInto(std::move(folder));
}

inline void givenCaptureActive(ControllerState& state, bool active = true) {
  if (active) {
    state.receiver.beginCapture();
  } else {
    state.receiver.endCapture();
  }
}

inline void givenStopRequested(ControllerState& state, bool requested = true) {
  if (requested) {
    state.receiver.requestStop();
  } else {
    state.receiver.forgetStopRequest();
  }
}

inline void givenCancellationConfirmed(ControllerState& state, bool confirmed = true) {
  state.receiver.recordCancellationConfirmed(confirmed);
}

// A single run under way in `session`, capturing into its "capture" folder,
// with no stop asked for and no progress bytes waiting.
inline void givenSingleRunInSession(ControllerState& state, const std::filesystem::path& session) {
  state.receiver.discardUnendedProgress();
  state.receiver.forgetStopRequest();
  state.receiver.beginCapture();
  state.receiver.beginSession(session);
  state.receiver.captureInto(session / "capture");
}

// The progress bytes a run sent, kept as the controller's intake keeps them
// (what follows the last line feed) while nothing acts on their lines.
inline void givenProgressBytesKept(ControllerState& state, std::string_view bytes) {
  class Unheeded final : public ProgressRecordTargets {
   public:
    bool automaticStreaming() const override { return false; }
    bool launchStillCurrent() const override { return true; }
    void applyAutomaticCycleRecord(const Json&) override {}
    void applyProgressRecord(const Json&) override {}
    void refreshCaptureFooter() override {}
    void revokeMalformedProgress() override {}
  } unheeded;
  state.receiver.consumeProgress(bytes, unheeded);
}

// --- The reported cycle ------------------------------------------------------

inline void givenFreshCycle(ControllerState& state) { state.cycle.resetForNewCycle(); }

inline void givenExposureDetected(ControllerState& state) { state.cycle.noteExposureDetected(); }

inline void givenImageDataReceived(ControllerState& state) { state.cycle.noteImageDataReceived(); }

// An exposure and its image data seen, or neither.
inline void givenImageSeen(ControllerState& state, bool seen = true) {
  if (seen) {
    state.cycle.noteExposureDetected();
    state.cycle.noteImageDataReceived();
  } else {
    state.cycle.forgetSeenImage();
  }
}

inline void givenNothingSeen(ControllerState& state) { state.cycle.forgetSeenImage(); }

inline void givenReadyRevoked(ControllerState& state) { state.cycle.revokeReady(); }

inline void givenDownloadedRows(ControllerState& state, std::uint64_t rows) { state.cycle.recordDownloadedRows(rows); }

// The receiver's terminal record, judged as `verdict` says.
inline void givenTerminalRecord(ControllerState& state, const Json& record, const TerminalRecordVerdict& verdict = {}) {
  state.cycle.recordTerminalVerdict(record, verdict);
}

namespace detail {

// The kept report judged again with one of its judgements changed.
template <typename Change>
void rejudgeReport(ControllerState& state, Change change) {
  const ReportedCycleState& cycle = state.cycle;
  TerminalRecordVerdict verdict{cycle.reportedCaptureOutcome().empty()
                                    ? std::nullopt
                                    : std::optional<std::string>(cycle.reportedCaptureOutcome()),
                                cycle.reportedEvidencePersisted(), cycle.reportedCaptureFailed(),
                                cycle.reportedCaptureSuccess(), cycle.reportedCancellationPersisted()};
  change(verdict);
  const Json record = cycle.reportedTerminalRecord();
  state.cycle.recordTerminalVerdict(record, verdict);
}

}  // namespace detail

// The receiver reported (or did not report) a successful capture; the rest of
// its report stays as it was.
inline void givenReportedCaptureSuccess(ControllerState& state, bool succeeded = true) {
  detail::rejudgeReport(state, [&](TerminalRecordVerdict& verdict) { verdict.success = succeeded; });
}

inline void givenReportedCaptureFailed(ControllerState& state, bool failed = true) {
  detail::rejudgeReport(state, [&](TerminalRecordVerdict& verdict) { verdict.failed = failed; });
}

inline void givenReportedEvidencePersisted(ControllerState& state, bool persisted = true) {
  detail::rejudgeReport(state, [&](TerminalRecordVerdict& verdict) { verdict.evidencePersisted = persisted; });
}

inline void givenReportedCancellationPersisted(ControllerState& state, bool persisted = true) {
  detail::rejudgeReport(state, [&](TerminalRecordVerdict& verdict) { verdict.cancellationPersisted = persisted; });
}

}  // namespace ostrel::studio::testing
