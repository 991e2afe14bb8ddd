#pragma once

#include <vector>

#include "studio/shell/launch_configuration.h"

namespace ostrel::studio {

// The steps of the studio's start-up, in the order they run once the
// application has finished launching.
enum class StartupStep {
  OpenJournal,
  RecordApplicationStarted,
  BuildMenus,
  BuildWindow,
  ApplySavedPreferences,
  StartPresentationTimer,
  BringWindowToFront,
  OpenInitialCapture,
  BeginAutomaticDockObservation,
  RestoreLatestCapturePreview,
};

// The start-up of a launch configured so: review mode skips the dock (and so
// every automatic receiver run) and opens its capture path when it has one;
// the journal, menus, window and timer are the same in both modes. The
// latest-capture restoration always runs, and itself restores nothing after a
// capture was opened.
[[nodiscard]] std::vector<StartupStep> startupSequence(const LaunchConfiguration& configuration);

}  // namespace ostrel::studio
