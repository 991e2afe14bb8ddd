/*
 * Builds the ordered list of start-up steps from the launch configuration, without running any of
 * them.
 */
#include "studio/shell/startup_sequence.h"

namespace ostrel::studio {

std::vector<StartupStep> startupSequence(const LaunchConfiguration& configuration) {
  std::vector<StartupStep> steps = {
      StartupStep::OpenJournal,       StartupStep::RecordApplicationStarted, StartupStep::BuildMenus,
      StartupStep::BuildWindow,       StartupStep::ApplySavedPreferences,    StartupStep::StartPresentationTimer,
      StartupStep::BringWindowToFront};
  // Comes ahead of the preview restoration, which restores nothing once a capture was opened; the
  // other order would defeat that rule.
  if (opensInitialCapturePath(configuration)) steps.push_back(StartupStep::OpenInitialCapture);
  if (configuration.automaticAcquisitionEnabled) steps.push_back(StartupStep::BeginAutomaticDockObservation);
  steps.push_back(StartupStep::RestoreLatestCapturePreview);
  return steps;
}

}  // namespace ostrel::studio
