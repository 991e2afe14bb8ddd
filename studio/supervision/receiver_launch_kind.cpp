/*
 * Sorts a launch into one of four kinds from its progress flag and arguments, and turns a child's
 * end into the fields of its exit record, keeping no state.
 */
#include "studio/supervision/receiver_launch_kind.h"

#include <filesystem>

#include "common/json.h"
#include "protocol/receiver_command_line.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kIdentityAfterLinkInitializeDocument = "identity-after-link-initialize.json";
constexpr int kStatusAfterSignal = -1;

}  // namespace

ReceiverLaunchKind receiverLaunchKind(const std::vector<std::string>& arguments, bool progress) {
  if (progress) return kReceiverLaunch;
  if (!arguments.empty() && arguments.front() == protocol::subcommand::kLinkInitialize) return kLinkInitializeLaunch;
  // Only the file name of the last argument counts, so the document may lie in any folder; a
  // link-initialize subcommand has already won by here.
  if (!arguments.empty() &&
      std::filesystem::path(arguments.back()).filename() == kIdentityAfterLinkInitializeDocument) {
    return kIdentityAfterLinkInitializeLaunch;
  }
  return kIdentityLaunch;
}

Json helperExitDiagnosticFields(TerminationReason reason, int terminationStatus) {
  Json fields{{"terminationReason", static_cast<int>(reason)}, {"terminationStatus", terminationStatus}};
  if (reason == TerminationReason::Exit) {
    fields["status"] = terminationStatus;
  } else {
    // Signal 2 gives status -1 and terminationSignal 2, while exit code 2 gives status 2 and no
    // signal field.
    fields["status"] = kStatusAfterSignal;
    fields["terminationSignal"] = terminationStatus;
  }
  return fields;
}

}  // namespace ostrel::studio
