#pragma once

// `ostrelctl download-last-docked`: from the private identity to a committed
// cycle folder holding every byte received, the journal and the docked
// manifest, with the same sensor seated from the first look to the last.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "platform/usb/link_protocols.h"
#include "receiver/records/run_context.h"

namespace ostrel::receiver {

// The seated pair is a valid dock-and-sensor pair whose sensor carries the
// identity's USB serial.
[[nodiscard]] bool snapshotMatchesIdentity(const std::optional<OstrelLinkSnapshot>& snapshot, const Json& identity);

// The whole command; the result is the exit status. A signal recorded in
// `run.cancellation` stops the run (128 + the signal) until the run settles
// its status, which it marks there. `clock` paces the download's time limits;
// `run.files` carries the manifest commit's rename and folder
// synchronisation; the progress lines go to `run.progress`.
[[nodiscard]] int runDockedStoredImageRetrieval(const std::string& folder, const std::string& identityLogPath,
                                                OstrelLinkCheckEnvironment& environment, Clock& clock,
                                                const ReceiverRunContext& run);

// The command as ostrelctl runs it: a one-shot run on `run.cancellation`,
// which the SIGINT and SIGTERM handlers write while it lasts, the environment
// from `makeEnvironment` (cancelled once a signal is recorded), the system
// clock.
[[nodiscard]] int runDockedRetrievalUnderSignals(
    const std::string& folder, const std::string& identityLogPath,
    const std::function<std::unique_ptr<OstrelLinkCheckEnvironment>(OstrelLinkCancellation)>& makeEnvironment,
    const ReceiverRunContext& run);

}  // namespace ostrel::receiver
