#pragma once

// `ostrelctl download-last-docked`: from the private identity to a committed
// cycle folder holding every byte received, the journal and the docked
// manifest, with the same sensor seated from the first look to the last.

#include <optional>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "common/file_operations.h"
#include "platform/usb/link_protocols.h"

namespace ostrel::receiver {

// The seated pair is a valid dock-and-sensor pair whose sensor carries the
// identity's USB serial.
bool snapshotMatchesIdentity(const std::optional<OstrelLinkSnapshot>& snapshot, const Json& identity);

// The whole command; the result is the exit status. The signal number comes
// from the process's cancellation record (platform::CancellationSignal). `clock`
// paces the download's time limits; `files` carries the manifest commit's
// rename and folder synchronisation.
int runDockedStoredImageRetrieval(const std::string& folder, const std::string& identityLogPath,
                                  OstrelLinkCheckEnvironment& environment, Clock& clock,
                                  FileOperations& files = systemFileOperations());

// The dispatch: resets the cancellation state, installs the SIGINT/SIGTERM
// handler, makes the link environment over the process's USB host and runs
// the retrieval on the system clock.
int runDockedRetrievalUnderSignals(const std::string& folder, const std::string& identityLogPath);

}  // namespace ostrel::receiver
