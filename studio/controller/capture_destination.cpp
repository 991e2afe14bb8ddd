// Where each capture's one finished image goes and in which format, and the
// rule that keeps that folder apart from the application's private storage.

#include "common/json.h"
#include "common/private_storage.h"
#include "studio/capture/capture_destination_paths.h"
#include "studio/controller/studio_controller.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kDefaultDestinationDescription =
    "Default: Ostrel Studio / Exports\nLocal application data folder";
constexpr std::string_view kChooserPrompt = "Use destination";
constexpr std::string_view kChooserMessage =
    "Each completed capture adds one JPEG, TIFF or PNG directly to this folder. Choose the format in Workspace "
    "settings. Private originals, calibrated masters and logs are archived elsewhere, even if your imaging app removes "
    "imported files.";
constexpr std::string_view kUnsafeChoiceTitle = "Choose a separate capture folder";
constexpr std::string_view kUnsafeChoiceDetail =
    "The image destination cannot contain Studio’s private captures, diagnostics or delivery archive. Select a "
    "dedicated folder such as Documents / Radiographs.";
constexpr std::string_view kDestinationSelectedLabel = "Destination folder selected";
constexpr std::string_view kFormatSavedLabel = "Image format saved · Applies to the next capture target";
// A save that failed keeps the previous value in force, and says so.
constexpr std::string_view kDestinationNotSavedLabel =
    "Destination folder not saved · Captures still go to the previous folder";
constexpr std::string_view kFormatNotSavedLabel = "Image format not saved · Captures keep the previous format";
constexpr std::string_view kPreferencesNotSavedLog = "Ostrel preferences could not be saved: ";

}  // namespace

std::optional<std::filesystem::path> OstrelStudioController::applicationSupportFolder() const {
  if (capture_.applicationSupportFolder) return capture_.applicationSupportFolder;
  return privateStorageBasePath(privateStorageEnvironment(), nullptr);
}

std::optional<std::filesystem::path> OstrelStudioController::defaultDestinationURL() const {
  const std::optional<std::filesystem::path> support = applicationSupportFolder();
  if (!support) return std::nullopt;
  return defaultCaptureFolder(*support);
}

std::optional<std::filesystem::path> OstrelStudioController::selectedDestinationURL() {
  if (std::optional<std::filesystem::path> saved =
          savedCaptureFolder(deliveryPreferences().value(kDestinationFolderPreference))) {
    return saved;
  }
  return defaultDestinationURL();
}

int OstrelStudioController::selectedDeliveryImageFormat() {
  return deliveryFormatForPreference(deliveryPreferences().value(kCaptureImageFormatPreference));
}

void OstrelStudioController::snapshotCaptureDeliveryPreferences() {
  state_.delivery.fixDestination(selectedDestinationURL(), selectedDeliveryImageFormat());
}

void OstrelStudioController::deliveryImageFormatChanged(std::string_view format) {
  if (!isDeliveryFormatWord(format)) return;
  Error error;
  const bool saved = deliveryPreferences().setValue(kCaptureImageFormatPreference, Json(std::string(format)), &error);
  if (!saved) services_.log.error(std::string(kPreferencesNotSavedLog) + error.debugString());
  setSessionLabel(saved ? kFormatSavedLabel : kFormatNotSavedLabel);
  refreshCaptureFooter();
}

std::optional<std::filesystem::path> OstrelStudioController::privateDeliveryArchiveURL() const {
  const std::optional<std::filesystem::path> support = applicationSupportFolder();
  if (!support) return std::nullopt;
  return deliveryArchiveFolder(*support);
}

bool OstrelStudioController::isSafeCaptureDestination(const std::filesystem::path& folder) const {
  return isSafeCaptureFolder(folder, applicationSupportFolder());
}

std::string OstrelStudioController::destinationDescription() {
  if (const std::optional<std::filesystem::path> saved =
          savedCaptureFolder(deliveryPreferences().value(kDestinationFolderPreference))) {
    return saved->string();
  }
  return std::string(kDefaultDestinationDescription);
}

void OstrelStudioController::chooseDestinationFolder() {
  if (captureTargetLocked() || state_.presentation.postCaptureBusy() || state_.delivery.deliveryActive()) return;

  FileChooserRequest request;
  request.chooseFiles = false;
  request.chooseFolders = true;
  request.canCreateFolders = true;
  request.prompt = kChooserPrompt;
  request.message = kChooserMessage;
  services_.presenter.chooseFile(request, [weak = weak_from_this()](std::optional<std::filesystem::path> chosen) {
    const auto controller = weak.lock();
    if (!controller || !chosen || !chosen->is_absolute()) return;
    if (!controller->isSafeCaptureDestination(*chosen)) {
      controller->services_.presenter.showWarningSheet(kUnsafeChoiceTitle, kUnsafeChoiceDetail);
      return;
    }
    Error error;
    const bool saved =
        controller->deliveryPreferences().setValue(kDestinationFolderPreference, Json(chosen->string()), &error);
    if (!saved) controller->services_.log.error(std::string(kPreferencesNotSavedLog) + error.debugString());
    controller->setSessionLabel(saved ? kDestinationSelectedLabel : kDestinationNotSavedLabel);
    controller->refreshCaptureFooter();
  });
}

}  // namespace ostrel::studio
