/*
 * Wraps one run of the link procedure in its journal file, its printed summary and its exit
 * status. The inner runner checks the identity, creates the evidence file, runs the procedure and
 * closes the journal; the outer one adds signal handling, the environment and the output line. The
 * summary starts as an unsuccessful default, so an early return still leaves something to print.
 * Later stages can withdraw a success but never grant one.
 */
#include "receiver/link/link_runner.h"

#include <optional>

#include "platform/signals/cancellation_signal.h"
#include "platform/signals/scoped_cancellation_signals.h"
#include "protocol/exit_status.h"
#include "protocol/link_journal.h"
#include "receiver/link/approved_link_pair.h"
#include "receiver/link/link_journal.h"
#include "receiver/link/link_procedure.h"
#include "receiver/link/link_session.h"
#include "receiver/link/private_link_evidence.h"

namespace ostrel::receiver {
namespace {

namespace result_key = protocol::link_journal::result_key;

using protocol::ExitStatus;

// Stands for a run that ended before the procedure gave a result, so it has no failure label.
Json defaultSummary(bool initialization) {
  Json summary = {{result_key::kOperation, linkOperation(initialization)},
                  {result_key::kSuccessful, false},
                  {result_key::kPrivateLogWritten, false},
                  {result_key::kEstablishesReady, false}};
  if (initialization) {
    summary[result_key::kInitializationAccepted] = false;
    summary[result_key::kSchemaVersion] = protocol::link_journal::kResultSchemaVersion;
  }
  return summary;
}

bool mutationsAttempted(const Json& result) { return jsonBoolEquals(result, result_key::kMutationsAttempted, true); }

// One compact line, then a newline, flushed; false when any of it failed.
bool writeSummaryLine(const Json& summary, std::FILE* output) {
  const std::optional<std::string> text = serializeJSON(summary, nullptr);
  if (!text) return false;
  const std::string line = *text + "\n";
  const bool written = std::fwrite(line.data(), 1, line.size(), output) == line.size();
  // The flush is first in the condition so that it runs even after a short write, which still
  // makes the answer false.
  return std::fflush(output) == 0 && written && std::ferror(output) == 0;
}

int statusOf(const Json& summary) {
  return protocol::exitCode(jsonBoolEquals(summary, result_key::kSuccessful, true) ? ExitStatus::Success
                                                                                   : ExitStatus::Failure);
}

}  // namespace

int runLinkTool(const std::string& path, const Json& identity, OstrelLinkCheckEnvironment& environment, Json& summary,
                bool initialization) {
  summary = defaultSummary(initialization);
  // The same test that the procedure makes, done here first so that a rejected identity creates no
  // file.
  const bool approved =
      initialization ? initializationIdentityIsApproved(identity) : identity == OstrelApprovedLinkPair();
  if (!approved) return protocol::exitCode(ExitStatus::Failure);
  UniqueFd descriptor = OstrelCreatePrivateLinkEvidence(path, true);
  if (!descriptor) return protocol::exitCode(ExitStatus::Failure);

  // The descriptor is released to the journal, so closing it is now up to the journal and not to
  // UniqueFd.
  LRFileJournal journal(descriptor.release());
  const Json result = runLinkProcedure(environment, identity, journal, initialization);
  const bool closed = journal.close();
  summary = result;
  summary[result_key::kPrivateLogWritten] = closed;
  if (closed) {
    // A cancellation can still arrive after the procedure's own last check. The journal is closed
    // by now, so only the summary changes.
    if (initialization && environment.cancelled()) {
      summary[result_key::kSuccessful] = false;
      summary[result_key::kInitializationAccepted] = false;
      summary[result_key::kPartialPairingPossible] = mutationsAttempted(result);
      summary[result_key::kFailure] = link_failure::kCancelled;
    }
  } else {
    summary[result_key::kSuccessful] = false;
    summary[result_key::kPartialPairingPossible] = mutationsAttempted(result);
    if (initialization) {
      summary[result_key::kInitializationAccepted] = false;
      summary[result_key::kFailure] = link_failure::kEvidencePersistenceFailed;
    }
  }
  return statusOf(summary);
}

int runLinkToolUnderSignals(const std::string& path, const Json& identity, bool initialization,
                            const LinkEnvironmentFactory& makeEnvironment, std::FILE* output) {
  const std::optional<platform::ScopedCancellationSignals> handlers =
      platform::ScopedCancellationSignals::installForOneShotRun(nullptr);
  platform::CancellationSignal& signal = platform::CancellationSignal::process();
  if (!handlers) return protocol::exitCode(ExitStatus::Failure);

  int status = protocol::exitCode(ExitStatus::Failure);
  Json summary = defaultSummary(initialization);
  {
    std::unique_ptr<OstrelLinkCheckEnvironment> environment = makeEnvironment([&signal] { return signal.recorded(); });
    if (environment) status = runLinkTool(path, identity, *environment, summary, initialization);
  }
  if (!writeSummaryLine(summary, output)) status = protocol::exitCode(ExitStatus::Failure);
  // A recorded signal overrides even a successful status: SIGINT, number 2, gives 130.
  if (signal.recorded()) status = protocol::signalStatus(signal.signalNumber());
  return status;
}

}  // namespace ostrel::receiver
