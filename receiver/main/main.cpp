// ostrelctl: the command-line receiver that Ostrel Studio starts as a child.
// It runs only under the OstrelStudio installed beside it.

#include <string>
#include <vector>

#include "platform/parent/studio_parent.h"
#include "platform/signals/broken_pipes.h"
#include "receiver/main/receiver_arguments.h"
#include "receiver/main/receiver_dispatch.h"

int main(int argc, char** argv) {
  // If the studio goes away, the next progress line must fail as an error
  // value, not kill the receiver before its evidence is written. Should
  // ignoring the signal fail, the receiver runs on as it would have anyway.
  static_cast<void>(ostrel::platform::ignoreBrokenPipes(nullptr));
  if (!ostrel::platform::verifyStudioParent(nullptr) || argc < 2) {
    ostrel::receiver::ReceiverInvocation refused;
    refused.kind = ostrel::receiver::ReceiverInvocation::Kind::RefusedParent;
    return ostrel::receiver::runReceiverInvocation(refused);
  }
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return ostrel::receiver::runReceiverInvocation(ostrel::receiver::parseReceiverArguments(arguments));
}
