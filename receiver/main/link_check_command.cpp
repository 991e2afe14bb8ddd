// `ostrelctl link-check --private-log F`: the read-only link check. The
// allow-list refuses the command before it gets here.

#include "receiver/diagnostics/link_check.h"
#include "receiver/main/receiver_commands.h"

namespace ostrel::receiver {

int runLinkCheckCommand(const LinkCheckArguments& arguments) { return OstrelRunLinkCheck(arguments.privateLogPath); }

}  // namespace ostrel::receiver
