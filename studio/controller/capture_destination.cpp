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

// A save the preference file's writer fails after the change was made comes
// back on the main queue and is told as a failure at the time would be.
PreferenceStore::SaveFailed reportWhenNotSaved(std::weak_ptr<OstrelStudioController> weak, std::string_view label) {
  // The callback holds the controller only weakly, so a save still waiting to be written does not
  // keep a closed controller alive; its report is then dropped. The label is a view, not a copy,
  // so it must name text that outlives the callback, as the constants above do.
  return [weak = std::move(weak), label](const Error& error) {
    if (const auto controller = weak.lock()) controller->preferenceNotSaved(label, error);
  };
}

}  // namespace

std::optional<std::filesystem::path> OstrelStudioController::applicationSupportFolder() const {
  // A folder set in capture_ wins over the one worked out from the environment. The default
  // destination, the delivery archive and the safety check all start from this one answer, so they
  // move together when it is set.
  if (capture_.applicationSupportFolder) return capture_.applicationSupportFolder;
  // Naming the base touches no disk; its one refusal is that no home folder
  // is known, which the missing value already says.
  return privateStorageBasePath(privateStorageEnvironment(), nullptr);
}

std::optional<std::filesystem::path> OstrelStudioController::defaultDestinationURL() const {
  const std::optional<std::filesystem::path> support = applicationSupportFolder();
  // Without a known support folder there is no default either. The missing value travels on
  // through selectedDestinationURL, so its callers must handle having no destination at all.
  if (!support) return std::nullopt;
  return defaultCaptureFolder(*support);
}

std::optional<std::filesystem::path> OstrelStudioController::selectedDestinationURL() {
  // The saved preference is read afresh on each call and wins whenever savedCaptureFolder accepts
  // it. A value it does not accept falls through to the default folder instead of ending in an
  // error.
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
  // Folder and format are both looked up at this moment and handed over as one pair. A preference
  // changed afterwards reaches the delivery state only when this runs again, which is why the
  // saved-format label speaks of the next capture target.
  state_.delivery.fixDestination(selectedDestinationURL(), selectedDeliveryImageFormat());
}

void OstrelStudioController::deliveryImageFormatChanged(std::string_view format) {
  // A word that is no delivery format is dropped without a label or a log entry, and the stored
  // format stays as it was.
  if (!isDeliveryFormatWord(format)) return;
  Error error;
  // A save can fail in two ways: at once, with a false result and a filled error, or later,
  // through the callback. Both end in preferenceNotSaved with the same label, so the user reads
  // the same message either way.
  if (!deliveryPreferences().setValue(kCaptureImageFormatPreference, Json(std::string(format)), &error,
                                      reportWhenNotSaved(weak_from_this(), kFormatNotSavedLabel))) {
    return preferenceNotSaved(kFormatNotSavedLabel, error);
  }
  setSessionLabel(kFormatSavedLabel);
  refreshCaptureFooter();
}

void OstrelStudioController::preferenceNotSaved(std::string_view label, const Error& error) {
  // The error's own text goes to the log alone; the session label shows just the plain sentence
  // passed in.
  services_.log.error(std::string(kPreferencesNotSavedLog) + error.debugString());
  setSessionLabel(label);
  // The footer works out its folder from the preferences each time, so redrawing it here shows the
  // one still in force after the failed save.
  refreshCaptureFooter();
}

std::optional<std::filesystem::path> OstrelStudioController::privateDeliveryArchiveURL() const {
  const std::optional<std::filesystem::path> support = applicationSupportFolder();
  if (!support) return std::nullopt;
  return deliveryArchiveFolder(*support);
}

bool OstrelStudioController::isSafeCaptureDestination(const std::filesystem::path& folder) const {
  // The support folder may be missing here, and isSafeCaptureFolder receives that missing value
  // and decides what it means.
  return isSafeCaptureFolder(folder, applicationSupportFolder());
}

std::string OstrelStudioController::destinationDescription() {
  // This makes the same lookup as selectedDestinationURL, but the default is told as fixed text
  // instead of a path. It therefore has something to show even when no support folder is known.
  if (const std::optional<std::filesystem::path> saved =
          savedCaptureFolder(deliveryPreferences().value(kDestinationFolderPreference))) {
    return saved->string();
  }
  return std::string(kDefaultDestinationDescription);
}

void OstrelStudioController::chooseDestinationFolder() {
  // The chooser does not open while the capture target is locked, work after a capture is going on
  // or a delivery is active, since the destination should hold still for those.
  if (captureTargetLocked() || state_.presentation.postCaptureBusy() || state_.delivery.deliveryActive()) return;

  FileChooserRequest request;
  request.chooseFiles = false;
  request.chooseFolders = true;
  request.canCreateFolders = true;
  request.prompt = kChooserPrompt;
  request.message = kChooserMessage;
  services_.presenter.chooseFile(request, [weak = weak_from_this()](std::optional<std::filesystem::path> chosen) {
    const auto controller = weak.lock();
    // No choice, or a path that is not absolute, leaves the preference untouched and shows
    // nothing.
    if (!controller || !chosen || !chosen->is_absolute()) return;
    // The check comes before the save, so a folder refused here is never written to the preference
    // and the earlier choice stays in force.
    if (!controller->isSafeCaptureDestination(*chosen)) {
      controller->services_.presenter.showWarningSheet(kUnsafeChoiceTitle, kUnsafeChoiceDetail);
      return;
    }
    Error error;
    if (!controller->deliveryPreferences().setValue(kDestinationFolderPreference, Json(chosen->string()), &error,
                                                    reportWhenNotSaved(weak, kDestinationNotSavedLabel))) {
      return controller->preferenceNotSaved(kDestinationNotSavedLabel, error);
    }
    // Reached once the store has accepted the value. If writing it out fails later, the callback
    // replaces this label with the one for a folder not saved.
    controller->setSessionLabel(kDestinationSelectedLabel);
    controller->refreshCaptureFooter();
  });
}

}  // namespace ostrel::studio
