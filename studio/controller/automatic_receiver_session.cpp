// The start of one automatic run: its new private session folder, the first
// identity query, and the continuous capture receiver that serves the run's
// cycles.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>

#include "common/json.h"
#include "common/system_error.h"
#include "common/unique_fd.h"
#include "imaging/delivery/lowercase_uuid.h"
#include "protocol/evidence_names.h"
#include "protocol/exit_status.h"
#include "protocol/receiver_command_line.h"
#include "studio/controller/private_session_names.h"
#include "studio/controller/studio_controller.h"
#include "studio/dock/docking_keys.h"
#include "studio/journal/application_error_summary.h"
#include "studio/ports/automatic_texts.h"
#include "studio/ports/capture_phase.h"
#include "studio/shell/owner_only_files.h"

namespace ostrel::studio {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;

constexpr std::string_view kReceiverMissingDetail = "The native receiver is missing from this app build.";
constexpr std::string_view kStorageFailedDetail =
    "Private capture storage could not be prepared. No hardware command was sent.";
constexpr std::string_view kStartingTitle = "Sensor busy";
constexpr std::string_view kStartingDetail =
    "Checking the docked sensor automatically. Choose the capture folder and orientation while it is docked.";

}  // namespace

// Returns the new folder's path, or nothing with the error filled in. Each step works from an
// already opened folder, and the descriptors close by themselves on every return.
std::optional<std::filesystem::path> OstrelStudioController::prepareAutomaticSession(Error* error) {
  FileOperations& files = supervision_.spool.files != nullptr ? *supervision_.spool.files : systemFileOperations();
  const std::optional<std::filesystem::path>& base = supervision_.privateStorageBase;
  if (!base) {
    failSystem(error, ENOENT, "No private storage folder is available.");
    return std::nullopt;
  }
  const UniqueFd captures = openOwnerOnlyDirectory(*base, kCapturesFolder, true, error, files);
  if (!captures) return std::nullopt;
  // Made by name in the opened folder: a name that exists already, whatever
  // it is, is a failure rather than a folder to reuse.
  const std::string name = std::string(protocol::kSessionFolderPrefix) + newLowercaseUUID();
  if (files.mkdirAt(captures.get(), name.c_str(), kPrivateFolderMode) != 0) {
    failSystem(error, errno, "The session folder could not be created.");
    return std::nullopt;
  }
  // O_NOFOLLOW and O_DIRECTORY make the open fail if the name has meanwhile become a symbolic link
  // or something other than a folder.
  const UniqueFd session(
      files.openAt(captures.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  // mkdir applies the process's umask, so the mode is set again on the opened folder. With a umask
  // of 0277, for example, 0700 would have come out as 0500, which the owner could not write to.
  if (!session || files.fchmod(session.get(), kPrivateFolderMode) != 0) {
    failSystem(error, errno, "The session folder could not be opened.");
    return std::nullopt;
  }
  return *base / kCapturesFolder / name;
}

// Prepares the session, resets what the last run left behind, and launches the identity query. The
// capture receiver follows only from that query's completion.
void OstrelStudioController::startAutomaticReceiver() {
  resetBatteryObservation();
  // Looked up before the folder is made, so a missing receiver leaves no empty session behind.
  const std::optional<std::filesystem::path> receiver = receiverExecutable();
  if (!receiver) return failAutomaticCapture(kReceiverMissingDetail);
  Error error;
  // A failed preparation stores no session, and the next test relies on that.
  state_.receiver.beginSession(prepareAutomaticSession(&error));
  if (!state_.receiver.sessionURL()) {
    recordDiagnosticEvent(kCaptureStorageFailedEvent, Json{{"error", OstrelApplicationErrorSummary(&error)}});
    return failAutomaticCapture(kStorageFailedDetail);
  }
  const std::filesystem::path session = *state_.receiver.sessionURL();

  // Only the path is set here. The continuous receiver is given it later as its capture folder.
  state_.receiver.captureInto(session / protocol::kFirstCycleFolderName);
  AutomaticRunState& automatic = state_.automatic;
  automatic.beginRun();
  state_.receiver.beginCapture();
  state_.delivery.dropPendingCapture();
  // A stop left from the previous run would make the identity completion below treat this run as
  // stopped.
  state_.receiver.forgetStopRequest();
  resetAutomaticImageFlags();

  services_.presenter.setOrientationControlsEnabled(true);
  services_.presenter.setOpenButtonEnabled(false);
  setCapturePhase(OstrelCapturePhase::kSensorBusy);
  setCaptureTitle(kStartingTitle);
  setCaptureDetail(kStartingDetail);
  setSessionLabel(kAutomaticSessionLabel);
  refreshAutomaticControls();

  // Marks this start-up as the current one. The completion checks the token and the session
  // folder, so an answer from an earlier start cannot steer this run.
  const std::uint64_t token = state_.generations.startAutomaticStartup();
  // Copied now, so the completion compares the dock with the docking this run began on and not
  // with whatever key the run holds later.
  const std::string attemptKey = automatic.attemptKey();
  const std::filesystem::path identity = session / kIdentityDocument;
  launchTask(*receiver, protocol::identityCommandLine(identity.string()), false,
             [weak = weak_from_this(), token, session, identity, attemptKey](int status) {
               const auto controller = weak.lock();
               if (!controller) return;
               ControllerState& state = controller->state_;
               if (!state.generations.automaticStartupToken().isCurrent(token) ||
                   state.receiver.sessionURL() != session) {
                 // A stale answer leaves the state alone and does not report an end, because the
                 // run it belonged to is no longer the current one.
                 return;
               }
               // Retired before any branch, so this completion can act only once.
               state.generations.endAutomaticStartup();
               if (status == protocol::exitCode(protocol::ExitStatus::ReceiverBusy) ||
                   status == protocol::exitCode(protocol::ExitStatus::LeaseNotEstablished)) {
                 // Must precede the end of the launch: the start-up failure is accepted only while
                 // the capture is active. The result is dropped because the launch ends either
                 // way.
                 static_cast<void>(controller->reportAutomaticIdentityGuardFailure(status));
                 return controller->automaticReceiverExited(status);
               }
               const std::optional<OstrelDockPresenceSnapshot>& snapshot = state.dock.dockSnapshot();
               const bool sameDocking = snapshot && snapshot->eligibleForAutomaticIdentity() &&
                                        automaticIdentityKey(*snapshot) == attemptKey;
               // A successful query still leads nowhere if a stop or pause came in or the sensor
               // was moved while it ran. The document would then describe a docking that no longer
               // applies.
               if (status == 0 && !state.receiver.stopRequested() && !state.automatic.paused() && sameDocking) {
                 return controller->continueAutomaticReceiverAfterIdentity(identity, attemptKey);
               }
               // Covers a failed query as well as a good one that came too late. The status is
               // passed on unchanged, so it can be 0.
               controller->automaticReceiverExited(status);
             });
}

// The fork of the start-up: link initialization first if it is chosen, otherwise straight to the
// capture receiver with the same identity document.
void OstrelStudioController::continueAutomaticReceiverAfterIdentity(const std::filesystem::path& identityURL,
                                                                    const std::string& attemptKey) {
  // The session is tested first because the validity check dereferences it.
  if (!state_.receiver.sessionURL() ||
      !automaticStartupStillValidForAttemptKey(attemptKey, *state_.receiver.sessionURL())) {
    return automaticReceiverExited(state_.receiver.stopRequested() ? protocol::signalStatus(SIGINT)
                                                                   : kReceiverLaunchFailedStatus);
  }
  if (automaticLinkInitializationChosen())
    return continueAutomaticLinkInitializationWithIdentityAtURL(identityURL, attemptKey);
  launchAutomaticWirelessReceiverWithIdentityURL(identityURL, attemptKey);
}

// Reached directly after the first identity, after finding the connection already initialized, and
// after a fresh initialization. It therefore repeats the validity check itself and does not rely
// on the caller's.
void OstrelStudioController::launchAutomaticWirelessReceiverWithIdentityURL(const std::filesystem::path& identityURL,
                                                                            const std::string& attemptKey) {
  if (!state_.receiver.sessionURL() ||
      !automaticStartupStillValidForAttemptKey(attemptKey, *state_.receiver.sessionURL())) {
    return automaticReceiverExited(state_.receiver.stopRequested() ? protocol::signalStatus(SIGINT)
                                                                   : kReceiverLaunchFailedStatus);
  }
  const std::optional<std::filesystem::path> receiver = receiverExecutable();
  // Without an executable or a capture folder nothing is launched, so the end is reported here; no
  // completion would ever do it.
  if (!receiver || !state_.receiver.liveCaptureURL()) return automaticReceiverExited(kReceiverLaunchFailedStatus);
  // One child serves all cycles of the run, so its completion is the end of the run and not of a
  // single cycle. It carries no token, unlike the start-up steps.
  launchTask(*receiver, continuousCaptureArguments(*state_.receiver.liveCaptureURL(), identityURL), true,
             [weak = weak_from_this()](int status) {
               if (const auto controller = weak.lock()) controller->automaticReceiverExited(status);
             });
}

// The identity path is the caller's, so after a link initialization the command line names the
// second document.
std::vector<std::string> OstrelStudioController::continuousCaptureArguments(
    const std::filesystem::path& capture, const std::filesystem::path& identity) const {
  return protocol::continuousCaptureCommandLine(capture.string(), identity.string(),
                                               state_.launch.approvedTailCompletionTrial);
}

}  // namespace ostrel::studio
