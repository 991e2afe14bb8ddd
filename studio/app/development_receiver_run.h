#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::studio {

// Development builds only (never compiled into a release): with this variable
// set to a private session folder, OstrelStudio shows no window and runs the
// receiver command given as its arguments through its own supervisor, as its
// direct child, with that folder as the session (a continuous receiver gets
// its standard-input pipe, which stays silent). When the receiver reports
// "receiver_listening" the studio prints "listening <pid>" and a line feed on
// standard output; a line on its standard input then makes it send SIGINT to
// the receiver. It prints "status <n>" when the launch completes and exits
// with n (1 for -1). This lets tests watch supervision under the real parent
// check of ostrelctl.
inline constexpr std::string_view kDevelopmentReceiverRunVariable = "OSTREL_DEVELOPMENT_RECEIVER_RUN";

[[nodiscard]] int runDevelopmentReceiver(const std::filesystem::path& session,
                                         const std::vector<std::string>& receiverArguments);

}  // namespace ostrel::studio
