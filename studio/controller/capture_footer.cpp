// When the image kept in the docked sensor's memory may be downloaded, and
// the sidebar's capture footer that offers it beside the capture folder.

#include "studio/controller/controller_predicates.h"
#include "studio/controller/stored_download_text.h"
#include "studio/controller/studio_controller.h"
#include "studio/dock/docking_keys.h"

namespace ostrel::studio {

std::optional<std::string> OstrelStudioController::eligibleIdentityKey() const {
  const std::optional<OstrelDockPresenceSnapshot>& snapshot = state_.dock.dockSnapshot();
  // A missing snapshot and one not eligible for automatic identity give the same empty answer, so
  // automaticIdentityKey sees eligible snapshots only. The callers in this file test just whether
  // a key exists.
  if (!snapshot || !snapshot->eligibleForAutomaticIdentity()) return std::nullopt;
  return automaticIdentityKey(*snapshot);
}

bool OstrelStudioController::canDownloadLastImage() const {
  const AutomaticRunState& automatic = state_.automatic;
  // Until a context is committed the run's own cycle index does not apply yet, so the pending one
  // is used to ask whether the cycle is still empty.
  const std::uint64_t cycleIndex =
      automatic.contextCommitted() ? automatic.cycleIndex() : automatic.pendingCycleIndex();
  const bool currentCycleEmpty = controller_rules::emptyAutomaticCycleStateForIndex(
      state_, {.index = cycleIndex, .canvasHasRenderError = canvasHasRenderError()});
  // This method only gathers the facts; the decision is left to the rule, which also reads the
  // shared state.
  return controller_rules::mayDownloadLastImage(state_,
                                                {.identityEligible = eligibleIdentityKey().has_value(),
                                                 .currentCycleEmpty = currentCycleEmpty,
                                                 .receiverRunning = supervisor_->running()});
}

void OstrelStudioController::refreshCaptureFooter() {
  namespace text = stored_download_text;
  const StoredDownloadState& stored = state_.storedDownload;
  CaptureFooter footer;
  // Worked out before the hint, because the last branch below chooses its text by it.
  footer.downloadEnabled = canDownloadLastImage();
  // The first matching branch wins, so the order is a ranking. With automatic acquisition off, for
  // example, the offline hint shows even if a stored download is pending.
  if (!state_.launch.automaticAcquisitionEnabled) {
    footer.downloadHint = text::kHintOffline;
  } else if (stored.storedDownloadPending) {
    footer.downloadHint = text::kHintPending;
  } else if (stored.storedDownloadActive) {
    footer.downloadHint = text::kHintActive;
  } else if (stored.storedDownloadAwaitingRedock) {
    footer.downloadHint = stored.storedDownloadSucceeded ? text::kHintAwaitingSucceeded : text::kHintAwaitingFailed;
  } else if (!eligibleIdentityKey()) {
    // A fault gets its own hint only when no capture is active and the receiver has stopped.
    // Otherwise the last branch speaks, with the available or busy text.
    footer.downloadHint = text::kHintNotDocked;
  } else if (state_.automatic.faulted() && !state_.receiver.captureActive() && !supervisor_->running()) {
    // Nothing is running to wait for: say what brings the download back.
    footer.downloadHint = state_.automatic.recoveryNeedsFreshDock() ? text::kHintReseatToRetry : text::kHintStopped;
  } else {
    footer.downloadHint = footer.downloadEnabled ? text::kHintAvailable : text::kHintBusy;
  }
  footer.downloadToolTip = text::kDownloadToolTip;

  const std::optional<std::filesystem::path> folder = selectedDestinationURL();
  const std::string path = folder ? folder->string() : std::string();
  std::filesystem::path last = folder.value_or(std::filesystem::path());
  // For "/Volumes/Scans/" the file name is empty, so the parent "/Volumes/Scans" is taken and the
  // title becomes "Scans". A bare "/" still has no name after this step and gets the fallback
  // title below, as does a missing folder.
  if (!last.has_filename()) last = last.parent_path();  // a folder written with its final separator
  const std::string name = last.filename().string();
  footer.destinationTitle = name.empty() ? std::string(text::kDestinationFallbackTitle) : name;
  footer.destinationAccessibilityLabel = text::kDestinationAccessibilityLabel;
  footer.destinationToolTip =
      std::string(text::kDestinationToolTipPrefix) + path + std::string(text::kDestinationToolTipSuffix);
  // Besides the three conditions that chooseDestinationFolder checks itself, a stored download
  // that is pending or active also turns the button off.
  footer.destinationEnabled = !captureTargetLocked() && !state_.presentation.postCaptureBusy() &&
                              !state_.delivery.deliveryActive() && !stored.storedDownloadPending &&
                              !stored.storedDownloadActive;
  services_.presenter.showCaptureFooter(footer);
}

}  // namespace ostrel::studio
