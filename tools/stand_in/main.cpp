// OstrelStudio, the stand-in parent: plays the studio's part for the
// receiver's tests, which need a parent of that name beside the receiver but
// not the desktop program. It is built outside bin/ (where the real studio
// lives), into tests/stand-in/; the tests copy it where they need it.
//
// usage: OstrelStudio --session <new-folder>
//          one studio session: the identity query, then a continuous capture
//          whose cycles it acknowledges (see session_run.h);
//        OstrelStudio --receiver <ostrelctl arguments...>
//          one other receiver command as the studio runs it (link
//          initialization, the docked download);
//        OstrelStudio <program> [arguments...]
//          any program as its child (the tests name the receiver copy they
//          placed beside it).
// The receiver of the first two forms is the ostrelctl beside this program.
// Every form ends with its child's status (128 + the signal when the child
// was killed); a program that cannot be started gives 127, a wrong command
// line 64 (see child_runs.h).

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/error.h"
#include "platform/signals/broken_pipes.h"
#include "protocol/receiver_command_line.h"
#include "tools/stand_in/child_runs.h"
#include "tools/stand_in/session_run.h"

namespace {

using ostrel::stand_in::stand_in_status::kFailure;
using ostrel::stand_in::stand_in_status::kUsage;

constexpr std::string_view kSessionOption = "--session";
constexpr std::string_view kReceiverOption = "--receiver";
constexpr const char* kUsageText =
    "usage: OstrelStudio --session <new-folder>\n"
    "       OstrelStudio --receiver <ostrelctl arguments...>\n"
    "       OstrelStudio <program> [arguments...]\n";

std::filesystem::path receiverBeside() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return self.parent_path() / ostrel::protocol::kReceiverProgramName;
}

}  // namespace

int main(int argc, char** argv) {
  ostrel::Error error;
  if (!ostrel::platform::ignoreBrokenPipes(&error)) {
    std::fprintf(stderr, "OstrelStudio: %s\n", error.description().c_str());
    return kFailure;
  }
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.empty()) {
    std::fputs(kUsageText, stderr);
    return kUsage;
  }
  if (arguments.front() == kSessionOption) {
    if (arguments.size() != 2) {
      std::fputs(kUsageText, stderr);
      return kUsage;
    }
    return ostrel::stand_in::runSession(receiverBeside(), std::filesystem::absolute(arguments[1]));
  }
  if (arguments.front() == kReceiverOption) {
    if (arguments.size() < 2) {
      std::fputs(kUsageText, stderr);
      return kUsage;
    }
    std::vector<std::string> receiverRun = {receiverBeside().string()};
    receiverRun.insert(receiverRun.end(), arguments.begin() + 1, arguments.end());
    return ostrel::stand_in::runToEnd(receiverRun);
  }
  return ostrel::stand_in::runToEnd(arguments);
}
