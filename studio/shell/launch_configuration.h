#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::studio {

// The two switches the studio knows on its command line.
inline constexpr std::string_view kVerifyReceiverArgument = "--verify-receiver";
inline constexpr std::string_view kApprovedTailCompletionTrialArgument = "--approved-tail-completion-trial";

// What main() does: receiver verification (exactly the one argument
// "--verify-receiver": no window, menu, journal or controller) or the
// windowed application (every other case).
enum class LaunchMode { ReceiverVerification, Application };

// `arguments` are the launch arguments without the program path.
[[nodiscard]] LaunchMode launchModeFor(const std::vector<std::string>& arguments);

// The launch arguments of the process, without the program path, each kept
// by its bytes. A path names a file by bytes, whatever their encoding, so a
// review path that is not valid UTF-8 is still opened; the two switches are
// ASCII, and such an argument never equals one.
[[nodiscard]] std::vector<std::string> launchArgumentsOf(int argc, const char* const* argv);

// Set once before the application runs, read only afterwards.
struct LaunchConfiguration {
  // Exactly "--approved-tail-completion-trial": the automatic receiver runs
  // the approved completion trial, and link initialization is not run.
  bool approvedTailCompletionTrial = false;
  // The dock is watched and capture runs automatically.
  bool automaticAcquisitionEnabled = false;
  // An automatic run may initialize the link of the approved pair.
  bool automaticLinkInitializationEnabled = false;
  // Review mode's first argument: a cycle folder or an "image-payload.bin" to
  // open, unless it is empty or begins with "-".
  std::optional<std::string> initialCapturePath;
};

// The table of launch arguments, compared exactly: none is automatic capture
// with link initialization; exactly the trial switch is automatic capture
// without it; any other list is review mode with its first argument as the
// capture path.
[[nodiscard]] LaunchConfiguration launchConfigurationFor(const std::vector<std::string>& arguments);

// Whether review mode opens `initialCapturePath` at start-up: only a path
// that is not empty and does not begin with "-".
[[nodiscard]] bool opensInitialCapturePath(const LaunchConfiguration& configuration);

}  // namespace ostrel::studio
