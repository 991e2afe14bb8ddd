// `ostrelctl verify-stream S [X]`: re-assembles a saved image-endpoint stream
// without a device or the lease. The allow-list refuses the command before it
// gets here.

#include "receiver/diagnostics/stream_verification.h"
#include "receiver/main/receiver_commands.h"

namespace ostrel::receiver {

int runVerifyStreamCommand(const VerifyStreamArguments& arguments) {
  return printDiagnosticOutcome(OstrelVerifySavedStream(arguments.streamPath, arguments.expectedPayloadPath));
}

}  // namespace ostrel::receiver
