// `ostrelctl decode P E`: a saved payload into a decode export, without a
// device or the lease. The allow-list refuses the command before it gets here.

#include "receiver/diagnostics/payload_decode.h"
#include "receiver/main/receiver_commands.h"

namespace ostrel::receiver {

int runDecodeCommand(const DecodeArguments& arguments) {
  return printDiagnosticOutcome(OstrelDecodeSavedPayload(arguments.payloadPath, arguments.exportDirectory));
}

}  // namespace ostrel::receiver
