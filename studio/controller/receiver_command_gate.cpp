// The receiver-command gate: before the receiver may touch the sensor in any
// way other than reading its identity, the identity document the command is
// bound to must describe the sensor docked now, and that sensor's
// calibration profile must be at hand.

#include <algorithm>

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/calibration_store.h"
#include "protocol/identity_document.h"
#include "protocol/receiver_command_line.h"
#include "studio/controller/studio_controller.h"
#include "studio/supervision/identity_document_check.h"

namespace ostrel::studio {
namespace {

namespace subcommand = protocol::subcommand;

constexpr std::string_view kGateRefusalTitle = "Sensor check needs attention";
constexpr std::string_view kIdentityRefusalDetail =
    "Studio could not verify the docked sensor identity. Reseat it before continuing.";
constexpr std::string_view kCalibrationRefusalDetail =
    "Studio could not verify the calibration of this sensor. Saved raw data stays preserved; reseat it before "
    "continuing.";

bool isCaptureCommand(std::string_view command) {
  return command == subcommand::kCapture || command == subcommand::kDownloadLast ||
         command == subcommand::kDownloadLastDocked;
}

bool contains(const std::vector<std::string>& arguments, std::string_view wanted) {
  return std::find(arguments.begin(), arguments.end(), wanted) != arguments.end();
}

// The document a command is bound to: "identity.json" of the session for
// link-initialize, the path after "--identity-log" for the capture commands.
std::optional<std::filesystem::path> identityDocumentFor(const std::vector<std::string>& arguments,
                                                         const std::optional<std::filesystem::path>& session) {
  const std::string_view command = arguments.front();
  if (command == subcommand::kLinkInitialize) {
    if (!session) return std::nullopt;
    return *session / protocol::kIdentityDocumentFileName;
  }
  if (!isCaptureCommand(command)) return std::nullopt;
  const auto flag = std::find(arguments.begin(), arguments.end(), protocol::flag::kIdentityLog);
  if (flag == arguments.end() || std::next(flag) == arguments.end()) return std::nullopt;
  return std::filesystem::path(*std::next(flag));
}

}  // namespace

bool OstrelStudioController::authorizeReceiverCommand(const std::vector<std::string>& arguments) {
  if (!arguments.empty() && arguments.front() == subcommand::kIdentity) return true;
  // A test or development run may decide in place of the gate.
  if (authorizeReceiverCommandHook_) return authorizeReceiverCommandHook_(arguments);
  if (arguments.empty()) return refuseReceiverCommand(kIdentityRefusalDetail);

  const std::optional<std::filesystem::path> documentURL = identityDocumentFor(arguments, state_.receiver.sessionURL());
  const std::optional<Json> document = documentURL ? readAutomaticIdentityAtURL(*documentURL) : std::nullopt;
  const std::optional<OstrelDockPresenceSnapshot>& snapshot = state_.dock.dockSnapshot();
  const std::optional<std::string> serial = snapshot ? verifiedProtocolSerial(document, *snapshot) : std::nullopt;
  const bool linkInitialization = arguments.front() == subcommand::kLinkInitialize;
  if (!serial || (linkInitialization && !automaticIdentityQualifiesForLinkInitialization(document, *snapshot))) {
    return refuseReceiverCommand(kIdentityRefusalDetail);
  }

  std::shared_ptr<const OstrelCalibrationProfile> profile = calibrationProfileForSensorSerial(*serial);
  if (!profile) return refuseReceiverCommand(kCalibrationRefusalDetail);
  state_.calibration.holdForSession(profile);
  // A continuous capture fixes the profile of each cycle when the cycle is
  // acknowledged; a single capture or download fixes it now.
  if (isCaptureCommand(arguments.front()) && !contains(arguments, protocol::flag::kContinuous)) {
    state_.calibration.acceptForCapture(std::move(profile), state_.receiver.liveCaptureURL());
  }
  return true;
}

bool OstrelStudioController::refuseReceiverCommand(std::string_view detail) {
  failAutomaticCapture(detail, kGateRefusalTitle);
  // A new docking may start automatic capture again.
  state_.automatic.requireFreshDock();
  return false;
}

std::shared_ptr<const OstrelCalibrationProfile> OstrelStudioController::calibrationProfileForSensorSerial(
    std::string_view sensorSerial) {
  const OstrelCalibrationStore& store = calibrationStore();
  const std::optional<std::string> digest = store.authorizedSHA256ForSensorSerial(sensorSerial);
  if (!digest) return nullptr;
  const std::shared_ptr<const OstrelCalibrationProfile>& held = state_.calibration.sessionProfile();
  // Reading and validating a calibration file is costly: the held profile
  // serves every run of the same sensor while its digest stands.
  if (held && held->sensorSerial() == sensorSerial && held->qcfSHA256() == *digest) return held;
  return store.profileForSensorSerial(sensorSerial);
}

}  // namespace ostrel::studio
