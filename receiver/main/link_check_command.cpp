// `ostrelctl link-check --private-log F`: the read-only link check over the
// process's USB host, its summary on standard output. The allow-list refuses
// the command before it gets here.

#include <cstdio>

#include "platform/host/usb_host_factory.h"
#include "receiver/diagnostics/link_check.h"
#include "receiver/main/receiver_commands.h"

namespace ostrel::receiver {

int runLinkCheckCommand(const LinkCheckArguments& arguments) {
  return runLinkCheckUnderSignals(arguments.privateLogPath, OstrelCreateLinkEnvironment, stdout);
}

}  // namespace ostrel::receiver
