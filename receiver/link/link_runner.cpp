#include "receiver/link/link_runner.h"

#include <signal.h>

#include <optional>

#include "platform/usb/host/usb_host_factory.h"
#include "receiver/link/approved_link_pair.h"
#include "receiver/link/link_journal.h"
#include "receiver/link/link_procedure.h"
#include "receiver/link/link_session.h"
#include "receiver/link/private_link_evidence.h"

namespace ostrel::receiver {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores into this flag");

void recordLinkToolSignal(int signalNumber) { linkToolSignalNumber().store(signalNumber); }

Json defaultSummary(bool initialization) {
  Json summary = {{"operation", initialization ? kLinkInitializationOperation : kLinkRepairOperation},
                  {"successful", false},
                  {"privateLogWritten", false},
                  {"establishesReady", false}};
  if (initialization) {
    summary["initializationAccepted"] = false;
    summary["schemaVersion"] = 1;
  }
  return summary;
}

bool mutationsAttempted(const Json& result) { return jsonBoolEquals(result, "mutationsAttempted", true); }

// One compact line, then a newline, flushed; false when any of it failed.
bool writeSummaryLine(const Json& summary, std::FILE* output) {
  const std::optional<std::string> text = serializeJSON(summary, nullptr);
  if (!text) return false;
  const std::string line = *text + "\n";
  const bool written = std::fwrite(line.data(), 1, line.size(), output) == line.size();
  return std::fflush(output) == 0 && written && std::ferror(output) == 0;
}

}  // namespace

std::atomic<int>& linkToolSignalNumber() {
  static std::atomic<int> signalNumber{0};
  return signalNumber;
}

int runLinkTool(const std::string& path, const Json& identity, OstrelLinkCheckEnvironment& environment,
                Json& summary, bool initialization) {
  summary = defaultSummary(initialization);
  const bool approved = initialization ? initializationIdentityIsApproved(identity)
                                       : identity == OstrelApprovedLinkPair();
  if (!approved) return 1;
  UniqueFd descriptor = OstrelCreatePrivateLinkEvidence(path, true);
  if (!descriptor) return 1;

  LRFileJournal journal(descriptor.release());
  const Json result = runLinkProcedure(environment, identity, journal, initialization);
  const bool closed = journal.close();
  summary = result;
  summary["privateLogWritten"] = closed;
  if (closed) {
    if (initialization && environment.cancelled()) {
      summary["successful"] = false;
      summary["initializationAccepted"] = false;
      summary["partialPairingPossible"] = mutationsAttempted(result);
      summary["failure"] = link_failure::kCancelled;
    }
  } else {
    summary["successful"] = false;
    summary["partialPairingPossible"] = mutationsAttempted(result);
    if (initialization) {
      summary["initializationAccepted"] = false;
      summary["failure"] = link_failure::kEvidencePersistenceFailed;
    }
  }
  return jsonBoolEquals(summary, "successful", true) ? 0 : 1;
}

int runLinkToolUnderSignals(const std::string& path, const Json& identity, bool initialization,
                            const LinkEnvironmentFactory& makeEnvironment, std::FILE* output) {
  linkToolSignalNumber().store(0);
  struct sigaction action {};
  action.sa_handler = recordLinkToolSignal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  action.sa_flags = 0;  // no SA_RESTART: a blocking call returns at once
  struct sigaction previousInterrupt {};
  struct sigaction previousTerminate {};
  if (::sigaction(SIGINT, &action, &previousInterrupt) != 0) return 1;
  if (::sigaction(SIGTERM, &action, &previousTerminate) != 0) {
    ::sigaction(SIGINT, &previousInterrupt, nullptr);
    return 1;
  }

  int status = 1;
  Json summary = defaultSummary(initialization);
  {
    std::unique_ptr<OstrelLinkCheckEnvironment> environment =
        makeEnvironment([] { return linkToolSignalNumber().load() != 0; });
    if (environment) status = runLinkTool(path, identity, *environment, summary, initialization);
  }
  if (!writeSummaryLine(summary, output)) status = 1;
  const int signalNumber = linkToolSignalNumber().load();
  if (signalNumber != 0) status = 128 + signalNumber;

  ::sigaction(SIGTERM, &previousTerminate, nullptr);
  ::sigaction(SIGINT, &previousInterrupt, nullptr);
  return status;
}

int OstrelRunLinkInitialization(const std::string& path, const Json& identity) {
  return runLinkToolUnderSignals(path, identity, true, OstrelCreateLinkEnvironment, stdout);
}

int OstrelRunLinkRepair(const std::string& path, const Json& identity) {
  return runLinkToolUnderSignals(path, identity, false, OstrelCreateLinkEnvironment, stdout);
}

}  // namespace ostrel::receiver
