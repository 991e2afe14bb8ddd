// OstrelStudio: receiver verification with the single argument
// "--verify-receiver", the windowed application in every other case.

#include "common/error.h"
#include "platform/signals/broken_pipes.h"
#include "studio/app/studio_application.h"
#include "studio/control/launch_configuration.h"
#include "studio/control/receiver_verification.h"

int main(int argc, char** argv) {
  using namespace ostrel::studio;
  // A write to a vanished child or reader is an error value, never the end
  // of the studio; set before any thread starts.
  ostrel::Error ignored;
  static_cast<void>(ostrel::platform::ignoreBrokenPipes(&ignored));

  const std::vector<std::string> arguments = launchArgumentsOf(argc, argv);
  if (launchModeFor(arguments) == LaunchMode::ReceiverVerification) {
    const std::optional<std::filesystem::path> executable = studioExecutablePath();
    if (!executable) return kReceiverVerificationFailureStatus;
    return verifyReceiver(receiverBeside(*executable));
  }
  return runStudioApplication(argv[0], arguments);
}
