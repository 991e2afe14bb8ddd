// Link initialization of the approved pair in an automatic run: once per dock
// connection and sensor, the receiver's link-initialize, the check of its
// journal, a second identity run, and only then the capture receiver. The
// studio itself sends no link command; it decides, launches, waits and
// checks.

#include <csignal>

#include "common/json.h"
#include "protocol/approved_link_pair.h"
#include "protocol/exit_status.h"
#include "protocol/receiver_command_line.h"
#include "studio/controller/controller_predicates.h"
#include "studio/controller/studio_controller.h"
#include "studio/dock/docking_keys.h"
#include "studio/ports/capture_phase.h"
#include "studio/supervision/identity_document_check.h"
#include "studio/supervision/link_initialization_rules.h"
#include "studio/supervision/link_journal_check.h"

namespace ostrel::studio {
namespace {

// The launch and the completion both build the journal's path from this name and the session
// folder, so the journal that gets checked is the one the child was told to write.
constexpr std::string_view kJournalFileName = "link-initialize.jsonl";
constexpr std::string_view kIdentityAfterFileName = "identity-after-link-initialize.json";

constexpr std::string_view kStartedEvent = "automatic_link_initialization_started";
constexpr std::string_view kFinishedEvent = "automatic_link_initialization_finished";

constexpr std::string_view kSetupFailureTitle = "Dock setup needs attention";
constexpr std::string_view kPreparingTitle = "Sensor busy";
constexpr std::string_view kPreparingDetail =
    "Preparing the dock connection. Keep the sensor seated until setup finishes.";
// Shown only when the first identity document is rejected. link-initialize has not been launched
// at that point, which keeps the statement about the link-setting command true.
constexpr std::string_view kIdentityNotValidDetail =
    "The docked sensor identity could not be validated for setup. No link-setting command was sent. Keep it docked "
    "and reconnect the dock before trying again.";
constexpr std::string_view kAlreadyAttemptedDetail =
    "Dock setup has already been attempted on this connection. Keep the sensor docked and reconnect the dock "
    "before trying again.";
// Shared by every step that fails once the attempt is recorded: a missing receiver executable, a
// failed child, a rejected journal or a rejected second identity.
constexpr std::string_view kNotCompletedDetail =
    "Dock setup did not complete safely. Keep the sensor docked and reconnect the dock before trying again. No "
    "exposure is needed; Ready has not been confirmed.";
constexpr std::string_view kConnectionChangedDetail =
    "The docked connection changed during setup. Keep the sensor seated and reconnect the dock before trying again. "
    "Ready has not been confirmed.";

}  // namespace

// What the completions of one initialization need: fixed when it starts.
struct OstrelStudioController::LinkInitializationAttempt {
  // Handed to the run when the attempt begins and again when it succeeds, so both entries concern
  // the same connection and sensor even if the dock reports something else meanwhile.
  std::string key;         // the link-initialization key
  std::string dockKey;     // the link dock key
  // Compared again in each completion with the run's own key and with the key of the current dock
  // snapshot.
  std::string attemptKey;  // the identity key of the docking
  std::filesystem::path session;
  std::filesystem::path receiver;
  // Comes from the launch that produced the child's arguments, so the journal is checked against
  // what was asked for and not against a later reading of the dock.
  Json expectedIdentity;
};

bool OstrelStudioController::automaticLinkInitializationChosen() const {
  return controller_rules::automaticLinkInitializationChosen(state_);
}

bool OstrelStudioController::automaticIdentityQualifiesForLinkInitialization(
    const std::optional<Json>& identity, const OstrelDockPresenceSnapshot& snapshot) const {
  return identityQualifiesForLinkInitialization(identity, snapshot, protocol::approvedLinkPair());
}

std::optional<std::string> OstrelStudioController::automaticLinkInitializationKeyForSnapshot(
    const OstrelDockPresenceSnapshot& snapshot, const std::optional<Json>& identity) const {
  return linkInitializationKey(snapshot, identity, protocol::approvedLinkPair());
}

// Changes nothing and is asked again before each launch and in each completion of the start-up,
// because a stop, an undocking or an exposure can happen while a child runs. All six groups must
// hold; one failing flag ends the start-up.
bool OstrelStudioController::automaticStartupStillValidForAttemptKey(std::string_view attemptKey,
                                                                     const std::filesystem::path& session) const {
  const ControllerState& s = state_;
  const AutomaticRunState& run = s.automatic;
  const bool running =
      s.launch.automaticAcquisitionEnabled && s.receiver.captureActive() && run.streaming() && run.waitingForTarget();
  const bool stopping =
      s.receiver.stopRequested() || run.paused() || run.faulted() || run.closePending() || run.quitPending();
  // The start-up belongs before the first cycle, so both cycle indexes must still be 0 and no
  // cycle folder may be pending. A pending index of 1 is already enough to refuse.
  const bool cycleSeen = s.cycle.exposureDetected() || s.cycle.receivedImageData() || run.firstUndocked() ||
                         run.contextCommitted() || s.cycle.readyRevokedByError() || run.cycleIndex() != 0 ||
                         run.pendingCycleIndex() != 0 || run.pendingCycleURL().has_value();
  const bool downloading = s.storedDownload.storedDownloadPending || s.storedDownload.storedDownloadActive ||
                           s.storedDownload.storedDownloadAwaitingRedock;
  const bool delivering = run.deliveryPending() || controller_rules::imageWorkInFlight(s) || run.finalizingDelivery() ||
                          s.delivery.destinationFailed() || s.delivery.pendingDeliveryCaptureURL().has_value();
  const std::optional<OstrelDockPresenceSnapshot>& snapshot = s.dock.dockSnapshot();
  // Three keys must agree: the caller's, the run's and the one computed from the dock now. If the
  // first two are A but the sensor was reseated and now gives B, the answer is false although a
  // sensor is docked.
  const bool sameDocking = snapshot && snapshot->eligibleForAutomaticIdentity() && s.receiver.sessionURL() == session &&
                           attemptKey == run.attemptKey() && attemptKey == automaticIdentityKey(*snapshot);
  return running && !stopping && !cycleSeen && !downloading && !delivering && sameDocking;
}

// Takes over from the first identity query when link initialization is chosen. The document must
// be readable, a snapshot must exist and the two must qualify together; otherwise the run fails
// here and no link command is launched.
void OstrelStudioController::continueAutomaticLinkInitializationWithIdentityAtURL(
    const std::filesystem::path& identityURL, const std::string& attemptKey) {
  const std::optional<Json> identity = readAutomaticIdentityAtURL(identityURL);
  // A copy, so the snapshot that was judged is the same one that is passed on, whatever the dock
  // state does during the calls below.
  const std::optional<OstrelDockPresenceSnapshot> snapshot = state_.dock.dockSnapshot();
  if (identity && snapshot && automaticIdentityQualifiesForLinkInitialization(identity, *snapshot)) {
    startAutomaticLinkInitializationForIdentity(*identity, *snapshot, identityURL, attemptKey);
    return;
  }
  // A missing snapshot or dock key does not keep the failure from being reported.
  const std::optional<std::string> dockKey =
      snapshot ? automaticLinkInitializationDockKey(*snapshot) : std::optional<std::string>();
  // The failure comes before the end of the launch, because automaticReceiverExited reads the
  // fault and its detail when it decides which texts to keep.
  failAutomaticLinkInitializationForDockKey(dockKey.value_or(""), kIdentityNotValidDetail);
  automaticReceiverExited(kReceiverLaunchFailedStatus);
}

// The gates run in a fixed order: still valid, already succeeded, already attempted, authorized.
// Only after all of them is the attempt recorded and the child launched, so a refusal at a gate
// does not use up the connection's one attempt. Every early return passes through
// automaticReceiverExited or goes on to the capture receiver, so the run is not left waiting.
void OstrelStudioController::startAutomaticLinkInitializationForIdentity(const Json& identity,
                                                                         const OstrelDockPresenceSnapshot& snapshot,
                                                                         const std::filesystem::path& identityURL,
                                                                         const std::string& attemptKey) {
  AutomaticRunState& run = state_.automatic;
  const std::optional<std::string> key = automaticLinkInitializationKeyForSnapshot(snapshot, identity);
  const std::optional<std::string> dockKey = automaticLinkInitializationDockKey(snapshot);
  // The start-up's session folder is the one that holds its identity document.
  const std::filesystem::path session = identityURL.parent_path();
  if (!state_.launch.automaticLinkInitializationEnabled || !key || !dockKey ||
      !automaticStartupStillValidForAttemptKey(attemptKey, session)) {
    // No child ended here, so the status is made up to suit the cause: an interrupt when a stop
    // was requested, a failed launch otherwise.
    automaticReceiverExited(state_.receiver.stopRequested() ? protocol::signalStatus(SIGINT)
                                                            : kReceiverLaunchFailedStatus);
    return;
  }
  // Tested before the attempted keys. A key passes through beginLinkInitialization before it can
  // succeed, so it may be in both sets, and the reverse order could refuse a connection that is
  // already set up. The first identity document then serves the capture receiver directly.
  if (run.linkInitializationSuccessfulKeys().contains(*key)) {
    launchAutomaticWirelessReceiverWithIdentityURL(identityURL, attemptKey);
    return;
  }
  // An attempt on this connection that did not succeed is never repeated
  // until the dock is reconnected.
  if (run.linkInitializationAttemptedKeys().contains(*key)) {
    failAutomaticLinkInitializationForDockKey(*dockKey, kAlreadyAttemptedDetail);
    // The failure above has already requested a stop, so the end is reported as an interrupt.
    automaticReceiverExited(protocol::signalStatus(SIGINT));
    return;
  }
  // A refusal has already failed automatic capture; the key stays unrecorded.
  if (!authorizeReceiverCommand({std::string(protocol::subcommand::kLinkInitialize)})) {
    automaticReceiverExited(kReceiverLaunchFailedStatus);
    return;
  }

  // Recorded before anything is launched, so a failure from here on counts as this connection's
  // attempt. From this line every failed step must end through failLinkInitializationRun, which
  // also clears the active state.
  run.beginLinkInitialization(*key, attemptKey, *dockKey);
  // The completion must present this token. One that arrives after the token was retired is
  // ignored.
  const std::uint64_t token = state_.generations.startLinkInitialization();

  const LinkInitializationLaunch launch =
      linkInitializationLaunch(protocol::approvedLinkPair(), snapshot, session / kJournalFileName);
  setCapturePhase(OstrelCapturePhase::kSensorBusy);
  setCaptureTitle(kPreparingTitle);
  setCaptureDetail(kPreparingDetail);
  recordDiagnosticEvent(kStartedEvent, Json{{"establishesReady", false}});

  const std::optional<std::filesystem::path> receiver = receiverExecutable();
  if (!receiver) {
    // The attempt is already recorded, so a plain return or a bare automaticReceiverExited would
    // leave the initialization marked active.
    failLinkInitializationRun(*dockKey, kReceiverLaunchFailedStatus);
    return;
  }
  // Shared and constant because it outlives this call: the completion of link-initialize passes
  // the same object on to the completion of the second identity run.
  auto attempt = std::make_shared<const LinkInitializationAttempt>(
      LinkInitializationAttempt{*key, *dockKey, attemptKey, session, *receiver, launch.expectedIdentity});
  // Only a weak reference is held, so a controller that is gone by the time the child ends is
  // neither kept alive nor called.
  launchTask(*receiver, launch.arguments, false, [weak = weak_from_this(), attempt, token](int status) {
    if (const auto controller = weak.lock()) controller->linkInitializationExited(attempt, token, status);
  });
}

void OstrelStudioController::linkInitializationExited(const std::shared_ptr<const LinkInitializationAttempt>& attempt,
                                                      std::uint64_t token, int status) {
  const Generation& tokens = state_.generations.automaticLinkInitializationToken();
  // A stale completion returns without failing anything. The state may belong to a newer session
  // by then, and reporting an end here would end that run.
  if (!tokens.isCurrent(token) || state_.receiver.sessionURL() != attempt->session) return;
  // Exit status 0 alone proves nothing. The start-up must still be valid, and the journal, read
  // last and only if the first two tests pass, must match the expected identity.
  if (status != 0 || !automaticStartupStillValidForAttemptKey(attempt->attemptKey, attempt->session) ||
      !validateAutomaticLinkInitializationJournalAtURL(attempt->session / kJournalFileName,
                                                       attempt->expectedIdentity)) {
    // The status may be 0 here, for example when the child ended well but its journal was
    // rejected. The failure then rests on the fault recorded by this call, not on the number.
    failLinkInitializationRun(attempt->dockKey, status);
    return;
  }
  // Retires the token of the finished child and yields the one the second identity run must
  // present, so a completion can only act on its own step.
  const std::uint64_t next = state_.generations.endLinkInitialization();
  const std::filesystem::path identityAfter = attempt->session / kIdentityAfterFileName;
  launchTask(attempt->receiver, protocol::identityCommandLine(identityAfter.string()), false,
             [weak = weak_from_this(), attempt, next](int exitStatus) {
               if (const auto controller = weak.lock()) {
                 controller->identityAfterLinkInitializationExited(attempt, next, exitStatus);
               }
             });
}

void OstrelStudioController::identityAfterLinkInitializationExited(
    const std::shared_ptr<const LinkInitializationAttempt>& attempt, std::uint64_t token, int status) {
  const Generation& tokens = state_.generations.automaticLinkInitializationToken();
  if (!tokens.isCurrent(token) || state_.receiver.sessionURL() != attempt->session) return;
  const std::filesystem::path identityAfter = attempt->session / kIdentityAfterFileName;
  const std::optional<Json> identity = readAutomaticIdentityAtURL(identityAfter);
  const std::optional<OstrelDockPresenceSnapshot>& snapshot = state_.dock.dockSnapshot();
  if (status != 0 || !automaticStartupStillValidForAttemptKey(attempt->attemptKey, attempt->session) || !snapshot ||
      !automaticIdentityQualifiesForLinkInitialization(identity, *snapshot)) {
    // A sensor that no longer qualifies after the initialization fails the run, even though the
    // journal was accepted.
    failLinkInitializationRun(attempt->dockKey, status);
    return;
  }
  AutomaticRunState& run = state_.automatic;
  // The only place where success is recorded, after both the journal and the second identity have
  // passed. Recording it earlier would let a later start skip the initialization on the strength
  // of half the proof.
  run.linkInitializationSucceeded(attempt->key);
  state_.generations.endLinkInitialization();
  recordDiagnosticEvent(kFinishedEvent, Json{{"establishesReady", false}, {"initializationAccepted", true}});
  // The capture receiver gets the identity read after the initialization, not the first one. The
  // launch checks the start-up once more itself.
  launchAutomaticWirelessReceiverWithIdentityURL(identityAfter, attempt->attemptKey);
}

// The end of every failed step after the attempt was recorded.
void OstrelStudioController::failLinkInitializationRun(const std::string& dockKey, int status) {
  AutomaticRunState& run = state_.automatic;
  // The token and the active state go first, so late completions are ignored and
  // watchAutomaticLinkInitialization no longer takes this run for a set-up in progress.
  state_.generations.endLinkInitialization();
  run.linkInitializationEnded();
  // A close or quit that stopped an undisturbed set-up asked for this end:
  // it is no failure. After a failure the step fails as ever.
  const bool closing = run.closePending() || run.quitPending();
  // With a close pending and no fault, only the end below is reported. With a close pending after
  // a fault, or with no close or quit at all, the set-up failure is reported as well.
  if (!(closing && !run.faulted())) failAutomaticLinkInitializationForDockKey(dockKey, kNotCompletedDetail);
  automaticReceiverExited(status);
}

void OstrelStudioController::failAutomaticLinkInitializationForDockKey(std::string_view dockKey,
                                                                       std::string_view detail) {
  state_.automatic.linkInitializationFailedOnDock(dockKey);
  // This form of failAutomaticCapture also interrupts a child that is still running, which is how
  // a changed docking stops link-initialize.
  failAutomaticCapture(detail, kSetupFailureTitle);
  // Only a reconnected dock may start automatic capture again.
  state_.automatic.requireFreshDock();
}

// Returns true for as long as an initialization is active, whether or not the docking changed, and
// false when there is nothing to watch.
bool OstrelStudioController::watchAutomaticLinkInitialization(const OstrelDockPresenceSnapshot& snapshot) {
  const AutomaticRunState& run = state_.automatic;
  if (!run.linkInitializationActive()) return false;
  const bool changed = !snapshot.eligibleForAutomaticIdentity() ||
                       automaticIdentityKey(snapshot) != run.linkInitializationActiveAttemptKey();
  // The interrupted child still ends through the failed step, whose texts
  // then replace these.
  if (changed && !state_.receiver.stopRequested()) {
    // Happens once per change: the failure requests a stop, so the next snapshot finds the stop
    // requested and skips this call.
    failAutomaticLinkInitializationForDockKey(run.linkInitializationActiveDockKey(), kConnectionChangedDetail);
  }
  refreshCompactPresentation();
  return true;
}

}  // namespace ostrel::studio
