#pragma once

// The commands around the link procedure: the approval check, the private
// journal file created before any USB traffic, the procedure, the journal's
// close, the one-line summary on standard output and the exit status, with
// SIGINT and SIGTERM recorded for the whole run.

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "common/json.h"
#include "platform/usb/link_protocols.h"

namespace ostrel::receiver {

// The number of the last SIGINT or SIGTERM received during a link tool's run
// (0 for none). Process-wide because a signal handler sets it.
std::atomic<int>& linkToolSignalNumber();

// The shared runner: returns 0 when the result is successful, else 1, and
// leaves the summary to print in `summary`.
int runLinkTool(const std::string& path, const Json& identity, OstrelLinkCheckEnvironment& environment,
                Json& summary, bool initialization);

// Makes the environment of a run from its cancellation answer.
using LinkEnvironmentFactory =
    std::function<std::unique_ptr<OstrelLinkCheckEnvironment>(OstrelLinkCancellation cancellation)>;

// The outer runner: signal handlers for the run, the environment, the shared
// runner, the summary line on `output`, and 128 plus the signal number after
// a signal.
int runLinkToolUnderSignals(const std::string& path, const Json& identity, bool initialization,
                            const LinkEnvironmentFactory& makeEnvironment, std::FILE* output);

// `link-initialize` (seven-entry identity) and `link-repair` (the five-entry
// approved pair) over the process's USB host, summary on standard output.
int OstrelRunLinkInitialization(const std::string& path, const Json& identity);
int OstrelRunLinkRepair(const std::string& path, const Json& identity);

}  // namespace ostrel::receiver
