#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace ostrel::studio {

// What a receiver launch is for; it names the launch's journal records and
// its standard-error log in the session folder.
struct ReceiverLaunchKind {
  std::string_view name;
  std::string_view spoolFileName;
};

inline constexpr ReceiverLaunchKind kReceiverLaunch{"receiver", "receiver-stderr.log"};
inline constexpr ReceiverLaunchKind kLinkInitializeLaunch{"link-initialize", "link-initialize-stderr.log"};
inline constexpr ReceiverLaunchKind kIdentityAfterLinkInitializeLaunch{"identity-after-link-initialize",
                                                                       "identity-after-link-initialize-stderr.log"};
inline constexpr ReceiverLaunchKind kIdentityLaunch{"identity", "identity-stderr.log"};

// A launch that prints progress is the receiver itself; otherwise the first
// argument or the identity document it writes tells the kind.
[[nodiscard]] ReceiverLaunchKind receiverLaunchKind(const std::vector<std::string>& arguments, bool progress);

// How a child ended, as its "helper_exited" record tells it.
enum class TerminationReason : int { Exit = 1, UncaughtSignal = 2 };

// "terminationReason", "terminationStatus" (the exit status, or the signal),
// "status" (the exit status, or -1 after a signal) and, after a signal only,
// "terminationSignal".
[[nodiscard]] Json helperExitDiagnosticFields(TerminationReason reason, int terminationStatus);

}  // namespace ostrel::studio
