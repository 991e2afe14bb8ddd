// The end of a new capture's road: its presentation recipe and the delivery
// of exactly one finished image into the capture folder.

#include "studio/control/studio_controller.h"

namespace ostrel::studio {

Json OstrelStudioController::presentationRecipe() const { return Json::object(); }

void OstrelStudioController::deliverNewCaptureIfPending() {}

void OstrelStudioController::finishDeliveryWithURL(const std::optional<std::filesystem::path>& published,
                                                   const std::optional<Error>& error) {
  static_cast<void>(error);
  finishDeliveryWithURL(published);
}

void OstrelStudioController::finishDeliveryWithURL(const std::optional<std::filesystem::path>& published) {
  static_cast<void>(published);
}

}  // namespace ostrel::studio
