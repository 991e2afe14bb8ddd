// The latest successful capture's preview, shown while no image is open; it
// joins here with the part of the workspace that owns it.

#include <filesystem>
#include <optional>

#include "common/json.h"
#include "imaging/delivery/display_snapshot.h"
#include "studio/controller/studio_controller.h"

namespace ostrel::studio {

void OstrelStudioController::invalidateRecentCaptureRestoration() {}

void OstrelStudioController::rememberLatestCaptureBitmap(const std::optional<OstrelDisplaySnapshot>& snapshot,
                                                         const Json& statistics,
                                                         const std::optional<std::filesystem::path>& payloadURL) {
  static_cast<void>(snapshot);
  static_cast<void>(statistics);
  static_cast<void>(payloadURL);
}

void OstrelStudioController::restoreLatestCapturePreview() {}

}  // namespace ostrel::studio
