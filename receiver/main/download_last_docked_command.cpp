// `ostrelctl download-last-docked D --identity-log L --progress-json`: the
// docked memory download with its own SIGINT/SIGTERM handling.

#include "receiver/download/docked_retrieval.h"
#include "receiver/main/receiver_commands.h"

namespace ostrel::receiver {

int runDownloadLastDockedCommand(const DownloadLastDockedArguments& arguments) {
  return runDockedRetrievalUnderSignals(arguments.directory, arguments.identityLogPath);
}

}  // namespace ostrel::receiver
