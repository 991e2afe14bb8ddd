// Operations that belong to parts of the workspace not built yet (the
// latest-capture preview, the display controls, orientation settings, the
// stored-image download and the continuous run). Each does the least the
// opening and delivery of a capture need of it.

#include <cmath>
#include <cstdint>

#include "studio/control/studio_controller.h"

namespace ostrel::studio {
namespace {

// The keys of an orientation record ("display-orientation.json").
constexpr std::string_view kSchemaVersionKey = "schemaVersion";
constexpr std::string_view kDisplayOnlyKey = "displayOnly";
constexpr std::string_view kHorizontalFlipKey = "horizontalFlip";
constexpr std::string_view kVerticalFlipKey = "verticalFlip";
constexpr std::string_view kQuarterTurnsKey = "clockwiseQuarterTurns";
constexpr std::string_view kInvertedKey = "inverted";
constexpr unsigned kOrientationSchemaVersion = 1;
constexpr std::int64_t kMaximumQuarterTurns = 3;

// The truth of an entry that is a boolean or any number; anything else is no.
bool orientationFlag(const Json& record, std::string_view key) {
  const Json* value = jsonMember(record, key);
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  return value->is_number() && value->get<double>() != 0;
}

// The integer value of a number (a boolean counts as 0 or 1) when it lies in
// 0..3; anything else is no turn.
unsigned orientationQuarterTurns(const Json& record) {
  const Json* value = jsonMember(record, kQuarterTurnsKey);
  if (value == nullptr) return 0;
  double number = 0;
  if (value->is_boolean()) {
    number = value->get<bool>() ? 1 : 0;
  } else if (value->is_number()) {
    number = std::trunc(value->get<double>());
  } else {
    return 0;
  }
  if (!(number >= 0 && number <= kMaximumQuarterTurns)) return 0;
  return static_cast<unsigned>(number);
}

}  // namespace

void OstrelStudioController::invalidateRecentCaptureRestoration() {}

void OstrelStudioController::updateSignalFeedback() {}

void OstrelStudioController::finishStoredDownloadFailureIfNeeded() {}

void OstrelStudioController::finishAutomaticCloseIfPossible() {}

void OstrelStudioController::preparePendingAutomaticCycle() {}

void OstrelStudioController::considerAutomaticStart() {}

void OstrelStudioController::applyOrientationSettings(const std::optional<Json>& document) {
  // Lenient: a record that is no object applies as the neutral orientation.
  const Json record = document && document->is_object() ? *document : Json::object();
  if (WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas()) {
    canvas->setMirrored(orientationFlag(record, kHorizontalFlipKey));
    canvas->setVerticallyMirrored(orientationFlag(record, kVerticalFlipKey));
    canvas->setInverted(orientationFlag(record, kInvertedKey));
    canvas->setClockwiseQuarterTurns(orientationQuarterTurns(record));
  }
  updateDisplayBadge();
}

Json OstrelStudioController::currentOrientationSettings() const {
  const WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas();
  return Json{{kSchemaVersionKey, kOrientationSchemaVersion},
              {kDisplayOnlyKey, true},
              {kHorizontalFlipKey, canvas != nullptr && canvas->mirrored()},
              {kVerticalFlipKey, canvas != nullptr && canvas->verticallyMirrored()},
              {kQuarterTurnsKey, canvas != nullptr ? canvas->clockwiseQuarterTurns() : 0U},
              {kInvertedKey, canvas != nullptr && canvas->inverted()}};
}

void OstrelStudioController::applyPreferredDisplayPolarity() {}

void OstrelStudioController::applyDisplayPresetIdentifier(std::string_view identifier) {
  static_cast<void>(identifier);
}

Json OstrelStudioController::applyPreferredCalibratedWindowToRenderer(const Json& automaticWindow) {
  // No saved calibrated default yet: the automatic window is applied.
  WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas();
  const Json* center = jsonMember(automaticWindow, "center");
  const Json* width = jsonMember(automaticWindow, "width");
  if (canvas != nullptr && isJSONNumber(center) && isJSONNumber(width)) {
    canvas->setWindowCenter(center->get<double>());
    canvas->setWindowWidth(width->get<double>());
  }
  return automaticWindow;
}

void OstrelStudioController::updateDisplayClipping() {}

void OstrelStudioController::rememberLatestCaptureBitmap(const std::optional<OstrelDisplaySnapshot>& snapshot,
                                                         const Json& statistics,
                                                         const std::optional<std::filesystem::path>& payloadURL) {
  static_cast<void>(snapshot);
  static_cast<void>(statistics);
  static_cast<void>(payloadURL);
}

}  // namespace ostrel::studio
