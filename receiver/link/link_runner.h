#pragma once

// The commands around the link procedure: the approval check, the private
// journal file created before any USB traffic, the procedure, the journal's
// close, the one-line summary on standard output and the exit status, with
// SIGINT and SIGTERM recorded for the whole run.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "common/json.h"
#include "platform/usb/link_protocols.h"

namespace ostrel::receiver {

// The shared runner: returns 0 when the result is successful, else 1, and
// leaves the summary to print in `summary`.
[[nodiscard]] int runLinkTool(const std::string& path, const Json& identity, OstrelLinkCheckEnvironment& environment,
                              Json& summary, bool initialization);

// Makes the environment of a run from its cancellation answer.
using LinkEnvironmentFactory =
    std::function<std::unique_ptr<OstrelLinkCheckEnvironment>(OstrelLinkCancellation cancellation)>;

// The outer runner: SIGINT and SIGTERM recorded in the process's cancellation
// signal for the run, the environment from `makeEnvironment` (cancelled once
// a signal is recorded), the shared runner, the summary line on `output`, and
// 128 plus the signal number after a signal. `link-initialize` passes the
// seven-entry identity, `link-repair` the five-entry approved pair.
[[nodiscard]] int runLinkToolUnderSignals(const std::string& path, const Json& identity, bool initialization,
                                          const LinkEnvironmentFactory& makeEnvironment, std::FILE* output);

}  // namespace ostrel::receiver
