#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/exit_status.h"
#include "protocol/outcomes.h"

namespace ostrel {

// How the image endpoint's stream ended.
enum class OstrelTransportEndState {
  NotEvaluated,             // the reader was never finished (setup failure)
  TerminalSeen,             // terminal frame and no pending bytes
  TerminalMissingExactEOF,  // ended on a frame boundary without a terminal frame
  TruncatedTransportTail,   // ended inside a frame
  Invalid,                  // any other stream failure
  IdleRedockNoImage,        // the cycle was retired by an idle redock
};

std::string_view OstrelTransportEndStateText(OstrelTransportEndState state);

// The thirteen outcomes a capture cycle can end with.
namespace capture_outcome = protocol::outcome;

// Exit statuses of a capture cycle.
namespace capture_status {
inline constexpr int kSuccess = protocol::exitCode(protocol::ExitStatus::Success);
inline constexpr int kSetupFailure = protocol::exitCode(protocol::ExitStatus::SetupFailure);
inline constexpr int kPreflightFailure = protocol::exitCode(protocol::ExitStatus::RequestFailure);
inline constexpr int kEvidenceNotPersisted = protocol::exitCode(protocol::ExitStatus::EvidenceNotPersisted);
inline constexpr int kTimeoutWaitingForImage = protocol::exitCode(protocol::ExitStatus::TimeoutWaitingForImage);
inline constexpr int kCaptureFailure = protocol::exitCode(protocol::ExitStatus::CaptureFailure);
inline constexpr int kSignalBase = protocol::kSignalStatusBase;
}  // namespace capture_status

// What the poll loop and the reader found, as far as the verdict needs it.
// Each error is its description, or nullopt when absent.
struct OstrelCaptureFindings {
  std::optional<std::string> journalError;
  std::optional<std::string> commandChannelFailure;
  std::optional<std::string> sensorError;
  std::optional<std::string> readerError;
  std::optional<std::string> validationError;
  int signalNumber = 0;  // a recorded SIGINT or SIGTERM, else 0
  bool stalled = false;
  bool terminalSeen = false;
  bool payloadComplete = false;
  bool graceSatisfied = false;
  bool tailTrialCommandAttempted = false;
  bool storedImageMode = false;
  bool storedImageRequestSentAndAccepted = false;  // and without a failure of its own
  OstrelTransportEndState transportEndState = OstrelTransportEndState::NotEvaluated;
};

// The cycle's status before the idle-redock rule and the evidence files: 0 for
// a complete image, 6 when simply nothing usable arrived, 5 for a journal that
// could not be written, 7 for everything else.
int OstrelCaptureFirstPassStatus(const OstrelCaptureFindings& findings);

// Whether the cycle with `status` found a failure that is not just "no image
// yet".
[[nodiscard]] bool decideIndependentFailure(int status, const OstrelCaptureFindings& findings);

// The final exit status: a recorded signal always wins.
int OstrelCaptureFinalStatus(int status, int signalNumber);

// The outcome text of a settled cycle (before the evidence-persistence override).
std::string_view OstrelCaptureOutcome(const OstrelCaptureFindings& findings, int status, int finalStatus, bool retired);

// The outcome recorded in the manifest, summary and progress record.
std::string_view OstrelCapturePersistedOutcome(std::string_view outcome, bool cancelled, bool evidencePersisted);

// The error text of a settled cycle, empty when nothing failed.
std::string OstrelCaptureErrorText(const OstrelCaptureFindings& findings);

}  // namespace ostrel
