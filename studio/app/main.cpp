// OstrelStudio: receiver verification with the single argument
// "--verify-receiver", the windowed application in every other case.

#include <cstdlib>

#include "common/error.h"
#include "platform/signals/broken_pipes.h"
#include "studio/app/studio_application.h"
#include "studio/shell/launch_configuration.h"
#include "studio/supervision/receiver_verification.h"
#ifdef OSTREL_STUDIO_DEVELOPMENT_RECEIVER_RUN
#include "studio/app/development_receiver_run.h"
#endif

int main(int argc, char** argv) {
  using namespace ostrel::studio;
  // A write to a vanished child or reader is an error value, never the end
  // of the studio; set before any thread starts.
  ostrel::Error ignored;
  static_cast<void>(ostrel::platform::ignoreBrokenPipes(&ignored));

  const std::vector<std::string> arguments = launchArgumentsOf(argc, argv);
#ifdef OSTREL_STUDIO_DEVELOPMENT_RECEIVER_RUN
  if (const char* session = std::getenv(kDevelopmentReceiverRunVariable.data())) {
    return runDevelopmentReceiver(session, std::vector<std::string>(argv + 1, argv + argc));
  }
#endif
  if (launchModeFor(arguments) == LaunchMode::ReceiverVerification) {
    const std::optional<std::filesystem::path> executable = studioExecutablePath();
    if (!executable) return kReceiverVerificationFailureStatus;
    return verifyReceiver(receiverBeside(*executable));
  }
  return runStudioApplication(argv[0], arguments);
}
