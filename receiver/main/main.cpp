// ostrelctl: the command-line receiver that Ostrel Studio starts as a child.
// It runs only under the OstrelStudio installed beside it.

#include <signal.h>

#include <string>
#include <vector>

#include "platform/parent/studio_parent.h"
#include "receiver/main/receiver_arguments.h"
#include "receiver/main/receiver_dispatch.h"

namespace {

// If the studio goes away, the next progress line must fail as an error value,
// not kill the receiver before its evidence is written.
void ignoreBrokenPipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  ignoreBrokenPipes();
  if (!ostrel::platform::verifyStudioParent(nullptr) || argc < 2) {
    ostrel::receiver::ReceiverInvocation refused;
    refused.kind = ostrel::receiver::ReceiverInvocation::Kind::RefusedParent;
    return ostrel::receiver::runReceiverInvocation(refused);
  }
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return ostrel::receiver::runReceiverInvocation(ostrel::receiver::parseReceiverArguments(arguments));
}
