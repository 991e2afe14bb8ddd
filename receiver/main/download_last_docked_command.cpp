// `ostrelctl download-last-docked D --identity-log L --progress-json`: the
// docked memory download over the process's USB host, with its own
// SIGINT/SIGTERM handling, on the command's run context.

#include "platform/host/usb_host_factory.h"
#include "receiver/download/docked_retrieval.h"
#include "receiver/main/receiver_commands.h"

namespace ostrel::receiver {

int runDownloadLastDockedCommand(const DownloadLastDockedArguments& arguments, const ReceiverRunContext& run) {
  return runDockedRetrievalUnderSignals(arguments.directory, arguments.identityLogPath, OstrelCreateLinkEnvironment,
                                        run);
}

}  // namespace ostrel::receiver
