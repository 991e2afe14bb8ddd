#pragma once

#include <cstdio>
#include <string>

#include "common/json.h"
#include "platform/usb/link_protocols.h"
#include "receiver/link/link_runner.h"

namespace ostrel::receiver {

// The read-only link check: which radio address each device of the seated
// pair has and which peer it names, read with the three getters 0x48 (own
// address), 0x47 (peer address) and 0x49 (sensor device information) only.
// Never a pairing, scanning or exposure command, never the image endpoint,
// never Ready.

// Collects the report (plain JSON). Failure at any step stops the collection;
// what was gathered, transcript included, stays in the report with its
// "failure" label.
[[nodiscard]] Json OstrelCollectLinkCheck(OstrelLinkCheckEnvironment& environment);

// Creates the private report file at `reportPath` before any USB traffic,
// collects, writes, fsyncs and closes it, and fills `summary` with the
// standard-output summary. 0 when the report was written and is successful,
// else 1.
[[nodiscard]] int OstrelRunLinkCheckWithEnvironment(const std::string& reportPath,
                                                    OstrelLinkCheckEnvironment& environment, Json& summary);

// The command: SIGINT and SIGTERM recorded in the process's cancellation
// signal for the run, the environment from `makeEnvironment` (cancelled once
// a signal is recorded), the summary line on `output`, 128 + the signal
// number when one was received.
[[nodiscard]] int runLinkCheckUnderSignals(const std::string& reportPath, const LinkEnvironmentFactory& makeEnvironment,
                                           std::FILE* output);

}  // namespace ostrel::receiver
