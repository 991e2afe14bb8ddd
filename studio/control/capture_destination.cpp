// Where each capture's one finished image goes and in which format, and the
// rule that keeps that folder apart from the application's private storage.

#include "studio/control/studio_controller.h"

namespace ostrel::studio {

std::optional<std::filesystem::path> OstrelStudioController::defaultDestinationURL() const { return std::nullopt; }

std::optional<std::filesystem::path> OstrelStudioController::selectedDestinationURL() {
  return defaultDestinationURL();
}

int OstrelStudioController::selectedDeliveryImageFormat() { return 0; }

void OstrelStudioController::snapshotCaptureDeliveryPreferences() {}

void OstrelStudioController::deliveryImageFormatChanged(std::string_view format) { static_cast<void>(format); }

std::optional<std::filesystem::path> OstrelStudioController::privateDeliveryArchiveURL() const { return std::nullopt; }

bool OstrelStudioController::isSafeCaptureDestination(const std::filesystem::path& folder) const {
  static_cast<void>(folder);
  return false;
}

std::string OstrelStudioController::destinationDescription() { return {}; }

void OstrelStudioController::chooseDestinationFolder() {}

}  // namespace ostrel::studio
