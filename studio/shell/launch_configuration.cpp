/*
 * Maps the process arguments to a launch mode and a set of start-up switches. Both switches count
 * only as the sole argument, so adding a second argument changes the case.
 */
#include "studio/shell/launch_configuration.h"

namespace ostrel::studio {

LaunchMode launchModeFor(const std::vector<std::string>& arguments) {
  return arguments.size() == 1 && arguments.front() == kVerifyReceiverArgument ? LaunchMode::ReceiverVerification
                                                                               : LaunchMode::Application;
}

std::vector<std::string> launchArgumentsOf(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  // Starts at 1 to skip the program path; without further arguments the list is empty, which
  // launchConfigurationFor takes as automatic capture.
  for (int index = 1; index < argc; ++index) arguments.emplace_back(argv[index]);
  return arguments;
}

LaunchConfiguration launchConfigurationFor(const std::vector<std::string>& arguments) {
  LaunchConfiguration configuration;
  if (arguments.empty()) {
    configuration.automaticAcquisitionEnabled = true;
    configuration.automaticLinkInitializationEnabled = true;
  } else if (arguments.size() == 1 && arguments.front() == kApprovedTailCompletionTrialArgument) {
    configuration.approvedTailCompletionTrial = true;
    configuration.automaticAcquisitionEnabled = true;
  } else {
    // Also reached by {"--verify-receiver", "x"}: the stored path begins with "-", so
    // opensInitialCapturePath refuses it.
    configuration.initialCapturePath = arguments.front();
  }
  return configuration;
}

bool opensInitialCapturePath(const LaunchConfiguration& configuration) {
  const std::optional<std::string>& path = configuration.initialCapturePath;
  return path && !path->empty() && path->front() != '-';
}

}  // namespace ostrel::studio
