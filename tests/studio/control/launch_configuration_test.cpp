/*
 * Checks how the program's arguments decide what the studio does at launch. Each argument list
 * goes through launchModeFor and launchConfigurationFor, and the resulting configuration is then
 * passed to opensInitialCapturePath or startupSequence, so the mode, the switches, the kept path
 * and the ordered startup steps are checked against the same inputs. Raw argv first passes through
 * launchArgumentsOf, which drops the program name. The cases share no state.
 */
#include "studio/shell/launch_configuration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "studio/shell/startup_sequence.h"

namespace ostrel::studio {
namespace {

using ::testing::ElementsAreArray;

// One row of the table: an argument list and what it must give. The path and opensPath are
// separate because a first argument can be kept as the path and still not be opened, as with
// "-psn_0_1234".
struct LaunchCase {
  std::vector<std::string> arguments;
  LaunchMode mode;
  bool trial;
  bool automatic;
  bool linkInitialization;
  // Empty optional and empty string differ here: no arguments give nullopt with automatic
  // acquisition on, while one empty argument gives "" with it off.
  std::optional<std::string> path;
  bool opensPath;
};

// A known flag counts when it stands alone and matches exactly. With a second argument, or in
// capitals, it is kept as a path that is not opened, and automatic work is off.
TEST(LaunchConfiguration, FollowsTheTableOfLaunchArguments) {
  const std::string trial(kApprovedTailCompletionTrialArgument);
  const std::string verify(kVerifyReceiverArgument);
  const LaunchCase cases[] = {
      {{}, LaunchMode::Application, false, true, true, std::nullopt, false},
      {{trial}, LaunchMode::Application, true, true, false, std::nullopt, false},
      {{verify}, LaunchMode::ReceiverVerification, false, false, false, verify, false},
      {{trial, "second"}, LaunchMode::Application, false, false, false, trial, false},
      {{verify, "second"}, LaunchMode::Application, false, false, false, verify, false},
      {{"/captures/session-1/capture"},
       LaunchMode::Application,
       false,
       false,
       false,
       "/captures/session-1/capture",
       true},
      {{"relative/image-payload.bin", "ignored"},
       LaunchMode::Application,
       false,
       false,
       false,
       "relative/image-payload.bin",
       true},
      {{""}, LaunchMode::Application, false, false, false, "", false},
      {{"-psn_0_1234"}, LaunchMode::Application, false, false, false, "-psn_0_1234", false},
      {{"--APPROVED-TAIL-COMPLETION-TRIAL"},
       LaunchMode::Application,
       false,
       false,
       false,
       "--APPROVED-TAIL-COMPLETION-TRIAL",
       false},
  };
  for (const LaunchCase& testCase : cases) {
    SCOPED_TRACE(::testing::PrintToString(testCase.arguments));
    EXPECT_EQ(launchModeFor(testCase.arguments), testCase.mode);
    const LaunchConfiguration configuration = launchConfigurationFor(testCase.arguments);
    EXPECT_EQ(configuration.approvedTailCompletionTrial, testCase.trial);
    EXPECT_EQ(configuration.automaticAcquisitionEnabled, testCase.automatic);
    EXPECT_EQ(configuration.automaticLinkInitializationEnabled, testCase.linkInitialization);
    EXPECT_EQ(configuration.initialCapturePath, testCase.path);
    EXPECT_EQ(opensInitialCapturePath(configuration), testCase.opensPath);
  }
}

TEST(LaunchConfiguration, AReviewPathThatIsNotUTF8IsKeptByItsBytesAndOpened) {
  const char* argv[] = {"OstrelStudio", "caf\xC3\xA9", "bad\xFF", nullptr};
  EXPECT_EQ(launchArgumentsOf(3, argv), (std::vector<std::string>{"caf\xC3\xA9", "bad\xFF"}));
  // The byte C3 starts a two-byte UTF-8 sequence, but a slash follows, so the path is malformed in
  // the middle and must still come through unchanged.
  const char* single[] = {"OstrelStudio", "/captures/session-\xC3/capture", nullptr};
  const LaunchConfiguration configuration = launchConfigurationFor(launchArgumentsOf(2, single));
  EXPECT_EQ(launchModeFor(launchArgumentsOf(2, single)), LaunchMode::Application);
  EXPECT_FALSE(configuration.automaticAcquisitionEnabled);
  EXPECT_EQ(configuration.initialCapturePath, "/captures/session-\xC3/capture");
  EXPECT_TRUE(opensInitialCapturePath(configuration));
}

TEST(StartupSequence, ReviewModeSkipsTheDockAndOpensOnlyARealPath) {
  using enum StartupStep;
  const std::vector<StartupStep> common = {OpenJournal,       RecordApplicationStarted, BuildMenus,
                                           BuildWindow,       ApplySavedPreferences,    StartPresentationTimer,
                                           BringWindowToFront};
  // Copies the shared steps before appending, so each expectation starts from the same seven.
  auto with = [&common](std::vector<StartupStep> tail) {
    std::vector<StartupStep> steps = common;
    steps.insert(steps.end(), tail.begin(), tail.end());
    return steps;
  };
  EXPECT_THAT(startupSequence(launchConfigurationFor({})),
              ElementsAreArray(with({BeginAutomaticDockObservation, RestoreLatestCapturePreview})));
  EXPECT_THAT(startupSequence(launchConfigurationFor({std::string(kApprovedTailCompletionTrialArgument)})),
              ElementsAreArray(with({BeginAutomaticDockObservation, RestoreLatestCapturePreview})));
  EXPECT_THAT(startupSequence(launchConfigurationFor({"/captures/capture"})),
              ElementsAreArray(with({OpenInitialCapture, RestoreLatestCapturePreview})));
  // An option-like argument turns off dock observation without giving a capture to open, so just
  // the preview step follows the common ones.
  EXPECT_THAT(startupSequence(launchConfigurationFor({"-x"})), ElementsAreArray(with({RestoreLatestCapturePreview})));
}

}  // namespace
}  // namespace ostrel::studio
