/*
 * Keeps the capture's status and passes each change on to the presenter, so most setters store a
 * value and push it in the same call. The session label and the image controls are passed on
 * without being stored. Processing runs in a fixed order: startProcessing sets the total, then
 * showProcessingStep turns each step into a name, a fraction and a label. Received rows use the
 * same strip but leave the step counters alone.
 */
#include "studio/controller/capture_status.h"

#include <array>

#include "studio/controller/formatted_text.h"

namespace ostrel::studio {
namespace {

// Processing steps, by the number of steps completed; the last step reads
// "Finished" whatever its number.
constexpr std::array<std::string_view, 4> kProcessingStepNames{"Decoding", "Analyzing", "Rendering", "Saving"};
constexpr std::string_view kProcessingFinished = "Finished";

// The strip's bar without a known fraction.
constexpr double kIndeterminateFraction = -1;

}  // namespace

void CaptureStatus::setPhase(OstrelCapturePhase phase) {
  // No range check: a value that is no phase shows as the strip shows it.
  state_.capturePhase = phase;
  presenter_.setStatusText("");
  presenter_.setStatusPhase(phase);
  presenter_.setCaptureTitlePhaseColor(phase);
}

void CaptureStatus::setTitle(std::string_view title) {
  state_.captureTitle = title;
  presenter_.setCaptureDetailsText(CaptureDetailsText::Title, title);
}

void CaptureStatus::setDetail(std::string_view detail) {
  state_.captureDetail = detail;
  presenter_.setCaptureDetailsText(CaptureDetailsText::Detail, detail);
}

void CaptureStatus::setSteps(std::string_view steps) {
  state_.captureSteps = steps;
  presenter_.setCaptureDetailsText(CaptureDetailsText::Steps, steps);
}

void CaptureStatus::setSessionLabel(std::string_view label) { presenter_.setSessionLabel(label); }

void CaptureStatus::setImageControlsEnabled(bool enabled, bool rawOnlyEnabled) {
  presenter_.setImageControlsEnabled(enabled, rawOnlyEnabled);
}

void CaptureStatus::startProcessing(std::uint64_t totalSteps) {
  // Only the counters change here; the strip keeps what it shows until the first step is reported.
  state_.processingCompletedSteps = 0;
  state_.processingTotalSteps = totalSteps;
}

void CaptureStatus::clearProcessing() {
  forgetProcessing();
  presenter_.setStatusProgressFraction(kIndeterminateFraction);
  presenter_.setStatusProgressDetail("");
}

void CaptureStatus::forgetProcessing() {
  state_.processingTotalSteps = 0;
  state_.processingCompletedSteps = 0;
}

void CaptureStatus::showProcessingStep(std::uint64_t step) {
  const std::uint64_t total = state_.processingTotalSteps;
  state_.processingCompletedSteps = step;
  // Step 3 of 4 reads "Saving", while 3 of 3 and 4 of 4 read "Finished". The comparison comes
  // first, so step 4 of 4 never indexes the table, which ends at 3. Any step other than the total
  // must be below 4.
  const std::string_view title = step == total ? kProcessingFinished : kProcessingStepNames[step];
  // The title is a view without a guaranteed end mark, so its length is passed along with its
  // pointer.
  const std::string detail = formatted("%.*s · %lu/%lu steps", static_cast<int>(title.size()), title.data(),
                                       static_cast<unsigned long>(step), static_cast<unsigned long>(total));
  // The total must not be zero here, so startProcessing has to come before the first step.
  presenter_.setStatusProgressFraction(static_cast<double>(step) / static_cast<double>(total));
  presenter_.setStatusProgressDetail(detail);
  setSessionLabel(detail);
}

void CaptureStatus::showReceivedRows(std::uint64_t completedRows, std::uint64_t totalRows) {
  const std::string detail = formatted("%lu/%lu rows received", static_cast<unsigned long>(completedRows),
                                       static_cast<unsigned long>(totalRows));
  // totalRows must be above zero, both for this fraction and for the whole-number division below.
  presenter_.setStatusProgressFraction(static_cast<double>(completedRows) / static_cast<double>(totalRows));
  presenter_.setStatusProgressDetail(detail);
  // The percentage never rounds up to a complete image.
  const std::uint64_t percent = completedRows * 100 / totalRows;
  setSessionLabel(formatted("%lu%% · %s", static_cast<unsigned long>(percent), detail.c_str()));
}

}  // namespace ostrel::studio
