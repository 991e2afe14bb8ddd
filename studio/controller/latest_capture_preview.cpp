// The latest successful capture's preview, shown while no image is open: the
// picture a new capture's delivery remembers, and at start-up the latest
// saved capture found, calibrated and rendered again off the main thread.

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "imaging/delivery/display_snapshot.h"
#include "studio/capture/latest_capture_restore_step.h"
#include "studio/controller/controller_predicates.h"
#include "studio/controller/private_session_names.h"
#include "studio/controller/studio_controller.h"
#include "studio/ports/latest_capture_preview_display.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kPreviewHeldDetail = "Calibrated image";
// The unavailable texts grade how much of a saved capture was found: this one when rendering
// failed or no canvas could be had, the next when a capture exists but is not renderable, and the
// third when the search ended in an error without a capture.
constexpr std::string_view kPreviewUnavailableDetail = "Preview unavailable · Original preserved";
constexpr std::string_view kCalibratedUnavailableDetail = "Calibrated image unavailable · Original preserved";
constexpr std::string_view kLatestUnavailableDetail = "Latest capture unavailable · Originals preserved";
constexpr std::string_view kNoSavedCapturesDetail = "No saved captures yet";

constexpr std::string_view kFullPreviewMedianCaption = "Last capture · Calibrated median ";
constexpr std::string_view kFullPreviewCaption = "Last capture · Calibrated image";
constexpr std::string_view kFullPreviewToolTip =
    "Saved calibrated preview. Display only; this does not change the next capture's orientation or the sensor's "
    "live status.";

// The off-screen canvas the restored preview is rendered on, in points.
constexpr double kRestorationCanvasSide = 400.0;
constexpr unsigned kQuarterTurnsInFull = 4;

// Only a whole number 0..3 (never a boolean) turns the restored preview.
unsigned restoredQuarterTurns(const Json& orientation) {
  const Json* turns = jsonMember(orientation, "clockwiseQuarterTurns");
  if (turns == nullptr || !turns->is_number()) return 0;
  // Reading a double lets 1.0 count as one turn, while 1.5 fails the floor comparison and -1 or 4
  // fails the range; each of those yields 0. The range check has to precede the cast, because
  // converting an out-of-range double to unsigned is undefined.
  const double value = turns->get<double>();
  if (value != std::floor(value) || value < 0 || value >= kQuarterTurnsInFull) return 0;
  return static_cast<unsigned>(value);
}

// A flip is only the JSON value true; 1 or "true" is not.
bool restoredFlip(const Json& orientation, std::string_view key) {
  const Json* flip = jsonMember(orientation, key);
  return flip != nullptr && flip->is_boolean() && flip->get<bool>();
}

// Rounds to the nearest whole number with halves away from zero, so 1234.5 reads "Last capture ·
// Calibrated median 1235".
std::string medianCaption(double median) {
  return std::string(kFullPreviewMedianCaption) + std::to_string(static_cast<long long>(std::llround(median)));
}

// The restored capture could not be rendered: its original stays revealable.
void failRestoredPreview(OstrelStudioController& controller, const std::filesystem::path& payloadURL) {
  // Preview, statistics and median are dropped together so that no figures remain without their
  // picture. The path is kept because revealLatestCapture needs nothing else.
  LatestCaptureState& failed = controller.mutableState().latestCapture;
  failed.latestCapturePreview.reset();
  failed.latestCaptureStatistics = Json();
  failed.latestCaptureCalibratedMedian.reset();
  failed.latestCapturePayloadURL = payloadURL;
  failed.latestCaptureDetail = kPreviewUnavailableDetail;
  controller.invalidateRecentCaptureRestoration();
  controller.refreshCompactPresentation();
}

}  // namespace

// Only joins the path; it does not check that the folder exists. Without a support folder there is
// no value, and the restoration then runs with no request.
std::optional<std::filesystem::path> OstrelStudioController::privateCapturesDirectory() const {
  std::optional<std::filesystem::path> support = applicationSupportFolder();
  if (!support) return std::nullopt;
  return *support / kCapturesFolder;
}

void OstrelStudioController::invalidateRecentCaptureRestoration() {
  // The generation moves on even when there is no renderer yet, since a restoration may still be
  // searching on the background queue and has only its number to be recognised by.
  state_.generations.invalidateRecentCapture();
  LatestCaptureState& latest = state_.latestCapture;
  latest.recentCaptureCalibratedMedian.reset();
  if (!latest.recentCaptureRenderer) return;
  // The renderer may be calling back into this very operation: it is
  // silenced and let go once its call has returned.
  std::shared_ptr<OffscreenCanvas> renderer = std::move(latest.recentCaptureRenderer);
  // The move has already emptied the member, so a late callback from this canvas fails the pointer
  // comparison in completeRecentCaptureRendering. The posted task holds the last share and frees
  // the canvas after clearing its callback, whose captures may be in use until then.
  services_.executor.post([renderer] { renderer->setProcessingChanged({}); });
}

void OstrelStudioController::rememberLatestCaptureBitmap(const std::optional<OstrelDisplaySnapshot>& snapshot,
                                                         const Json& statistics,
                                                         const std::optional<std::filesystem::path>& payloadURL) {
  // The median is taken only if the presentation holds this very payload with a current
  // calibration; otherwise another capture's figure would be stored with this picture. The
  // payloadURL test comes first because two empty optionals compare equal.
  std::optional<double> median;
  const PresentedCapture& presentation = state_.presentation;
  if (payloadURL && presentation.payloadURL() == payloadURL && hasCurrentCalibratedResult()) {
    median = presentation.experimentalCalibrationResult()->preRepairMedian;
  }
  rememberLatestCaptureBitmap(snapshot, statistics, payloadURL, median);
}

void OstrelStudioController::rememberLatestCaptureBitmap(const std::optional<OstrelDisplaySnapshot>& snapshot,
                                                         const Json& statistics,
                                                         const std::optional<std::filesystem::path>& payloadURL,
                                                         std::optional<double> calibratedMedian) {
  // An incomplete delivery is refused before anything changes, so the preview held so far and a
  // running restoration both survive it.
  if (!snapshot || !payloadURL || jsonMember(statistics, "rawMedian") == nullptr) return;
  // One shared, immutable copy is made here; refreshLatestCaptureFullPreview hands the same object
  // to the presenter instead of copying the snapshot again.
  auto preview = std::make_shared<const OstrelDisplaySnapshot>(*snapshot);
  // A new capture always wins over a restoration still in flight.
  invalidateRecentCaptureRestoration();
  LatestCaptureState& latest = state_.latestCapture;
  latest.latestCapturePreview = std::move(preview);
  latest.latestCaptureStatistics = statistics;
  latest.latestCapturePayloadURL = payloadURL;
  // The median arrives by value because the invalidation above has just cleared
  // recentCaptureCalibratedMedian, the field a restoration's median came from.
  latest.latestCaptureCalibratedMedian = calibratedMedian;
  latest.latestCaptureDetail = kPreviewHeldDetail;
  refreshCompactPresentation();
}

// Starts a chain of steps: search and calibrate on the background queue, set up a canvas in
// finishLatestCaptureRestoration, wait for its render in completeRecentCaptureRendering, then
// store the picture through rememberLatestCaptureBitmap.
void OstrelStudioController::restoreLatestCapturePreview() {
  invalidateRecentCaptureRestoration();
  // A capture named at launch is shown instead.
  if (opensInitialCapturePath(state_.launch)) return;

  // Read after the invalidation above; a number taken before it would already be outdated and this
  // restoration would reject its own result.
  const std::uint64_t generation = state_.generations.recentCaptureGeneration().value();
  // The decode generation is tracked separately because opening an image must also beat the
  // restoration, even if no new preview has been remembered.
  const std::uint64_t decode = state_.generations.decodeGeneration().value();
  const bool inverted = preferredDisplayInversion();
  std::optional<LatestCaptureRestoreRequest> request;
  if (std::optional<std::filesystem::path> folder = privateCapturesDirectory()) {
    // Run for its effect alone, ahead of the next line, which reads capture_.calibrationStore
    // directly.
    static_cast<void>(calibrationStore());
    request = LatestCaptureRestoreRequest{std::move(*folder), capture_.calibrationStore, nullptr};
  }
  // Work is posted even without a folder, so that an empty result takes the same route and still
  // settles the detail text. The controller is held weakly and may go away meanwhile, but the
  // executor is captured by reference and must outlive the queued task.
  backgroundQueue().post([request = std::move(request), &executor = services_.executor, weak = weak_from_this(),
                          generation, decode, inverted] {
    // The shared pointer lets the second task be copied without copying the restored capture and
    // its pixels.
    auto restored = std::make_shared<const RestoredLatestCapture>(request ? restoreLatestCapture(*request)
                                                                          : RestoredLatestCapture{});
    executor.post([weak, restored, generation, decode, inverted] {
      if (const auto controller = weak.lock()) {
        controller->finishLatestCaptureRestoration(*restored, generation, decode, inverted);
      }
    });
  });
}

// Ends in one of two ways: without a canvas it settles the text and path at once, and with one it
// prepares the render and leaves the rest to the canvas's callback.
void OstrelStudioController::finishLatestCaptureRestoration(const RestoredLatestCapture& restored,
                                                            std::uint64_t generation, std::uint64_t decodeGeneration,
                                                            bool inverted) {
  // A capture opened, decoded or delivered meanwhile wins.
  if (!state_.generations.recentCaptureGeneration().isCurrent(generation) ||
      !state_.generations.decodeGeneration().isCurrent(decodeGeneration)) {
    return;
  }
  LatestCaptureState& latest = state_.latestCapture;
  std::unique_ptr<OffscreenCanvas> renderer;
  // The pointer stays null both for a result that cannot be rendered and for a presenter that
  // supplies no canvas; the branch below asks renderable() again to tell them apart.
  if (restored.renderable())
    renderer = services_.presenter.makeOffscreenCanvas(kRestorationCanvasSide, kRestorationCanvasSide);

  if (!renderer) {
    latest.latestCapturePreview.reset();
    latest.latestCaptureStatistics = Json();
    latest.latestCaptureCalibratedMedian.reset();
    // The path is kept for revealing only when both profile and capture were found. A capture
    // without a profile still gets its own detail text below, but no path.
    if (restored.profile && restored.capture) {
      latest.latestCapturePayloadURL = restored.capture->payloadURL;
    } else {
      latest.latestCapturePayloadURL.reset();
    }
    if (restored.renderable()) {
      latest.latestCaptureDetail = kPreviewUnavailableDetail;  // nothing to render it on
    } else if (restored.capture) {
      latest.latestCaptureDetail = kCalibratedUnavailableDetail;
    } else {
      latest.latestCaptureDetail = restored.error ? kLatestUnavailableDetail : kNoSavedCapturesDetail;
    }
    return refreshCompactPresentation();
  }

  // The reference is taken before ownership moves into the state; moving the pointer does not move
  // the canvas, so it stays valid.
  OffscreenCanvas& canvas = *renderer;
  latest.recentCaptureRenderer = std::move(renderer);
  // Keeps the decode generation with the render, for completeRecentCaptureRendering to compare
  // against when the canvas reports back.
  state_.generations.startRecentCaptureRender(decodeGeneration);
  latest.recentCaptureCalibratedMedian = restored.result->preRepairMedian;

  // The settings come before the image, so that only the calibrated picture
  // is rendered rather than one render per setting.
  CanvasDisplaySettings display = canvas.displaySettings();
  display.clockwiseQuarterTurns = restoredQuarterTurns(restored.orientation);
  display.mirrored = restoredFlip(restored.orientation, "horizontalFlip");
  display.verticallyMirrored = restoredFlip(restored.orientation, "verticalFlip");
  display.inverted = inverted;  // the operator's polarity, never the file's
  canvas.setDisplaySettings(display);
  static_cast<void>(applyPreferredCalibratedWindowToRenderer(canvas, restored.window));
  // Read again because the preferred window was applied to the canvas itself; writing back the
  // earlier copy would undo it.
  display = canvas.displaySettings();
  display.toneCurveKnots = Json::array();
  canvas.setDisplaySettings(display);
  canvas.setDecodedImage(restored.image);
  // The result outlives the pixels it lends.
  const std::shared_ptr<const OstrelExperimentalCalibrationResult>& result = restored.result;
  canvas.setExperimentalPixelData(SharedBytes(result, &result->calibratedPixels),
                                  SharedBytes(result, &result->displayMaskCodes));

  // The callback is attached last, so changes made during the setup above are not reported to the
  // controller. It holds the controller weakly, since the controller owns the canvas and a strong
  // share would form a cycle. The canvas pointer only identifies the sender.
  canvas.setProcessingChanged([weak = weak_from_this(), rendered = &canvas, statistics = restored.signalStatistics(),
                               payloadURL = restored.capture->payloadURL, generation] {
    if (const auto controller = weak.lock()) {
      controller->completeRecentCaptureRendering(rendered, statistics, payloadURL, generation);
    }
  });
}

// Runs for each processing change the canvas reports and returns early while it is still busy. The
// statistics and path are references into the callback's own captures, which is why the callback
// must not be destroyed during this call.
void OstrelStudioController::completeRecentCaptureRendering(OffscreenCanvas* renderer, const Json& statistics,
                                                            const std::filesystem::path& payloadURL,
                                                            std::uint64_t generation) {
  LatestCaptureState& latest = state_.latestCapture;
  // The renderer is only compared until it is known to be the current one.
  if (renderer == nullptr || renderer != latest.recentCaptureRenderer.get() || renderer->processing() ||
      !state_.generations.recentCaptureGeneration().isCurrent(generation)) {
    return;
  }
  // A capture decoded since the render began wins; its picture is not needed.
  if (!state_.generations.decodeGeneration().isCurrent(state_.generations.recentCaptureDecodeGeneration())) {
    return invalidateRecentCaptureRestoration();
  }
  const std::optional<double> median = latest.recentCaptureCalibratedMedian;
  // Stays empty after a render error, so an error and a canvas with no render to give share the
  // failure path below.
  CalibratedDisplayRender render;
  if (!renderer->renderError()) render = renderer->calibratedDisplayRender();
  if (!render) return failRestoredPreview(*this, payloadURL);

  // The full-size picture is made off the main thread, like a delivery's;
  // anything that happened to the restoration meanwhile wins.
  const std::uint64_t decode = state_.generations.recentCaptureDecodeGeneration();
  // The renderer travels as a bare address for comparison and is not dereferenced in either task,
  // as the canvas may be gone by then. The generation check also covers an address that has been
  // reused.
  backgroundQueue().post([render = std::move(render), &executor = services_.executor, weak = weak_from_this(), renderer,
                          statistics, payloadURL, median, generation, decode] {
    std::optional<OstrelDisplaySnapshot> snapshot = render();
    executor.post([weak, snapshot = std::move(snapshot), renderer, statistics, payloadURL, median, generation, decode] {
      const auto controller = weak.lock();
      if (!controller) return;
      const ControllerState& state = controller->state();
      // Everything is compared again because captures may have been opened or delivered while the
      // snapshot was being made. An outdated result returns before the failure branch, so it
      // cannot wipe a newer preview.
      if (renderer != state.latestCapture.recentCaptureRenderer.get() ||
          !state.generations.recentCaptureGeneration().isCurrent(generation) ||
          !state.generations.decodeGeneration().isCurrent(decode)) {
        return;
      }
      if (!snapshot) return failRestoredPreview(*controller, payloadURL);
      // Once the picture is accepted there, the invalidation inside also releases the canvas that
      // produced it.
      controller->rememberLatestCaptureBitmap(snapshot, statistics, payloadURL, median);
    });
  });
}

// The median stored with the preview comes first. If none was stored, for instance because
// calibration was not current at delivery, the presentation's result serves as long as it belongs
// to the same payload.
std::optional<double> OstrelStudioController::calibratedMedianForLatestCapture() const {
  const LatestCaptureState& latest = state_.latestCapture;
  if (latest.latestCapturePreview && latest.latestCapturePayloadURL && latest.latestCaptureCalibratedMedian) {
    return latest.latestCaptureCalibratedMedian;
  }
  // The path must be present before the comparison, or two missing paths would count as the same
  // capture.
  if (latest.latestCapturePayloadURL && latest.latestCapturePayloadURL == state_.presentation.payloadURL() &&
      hasCurrentCalibratedResult()) {
    return static_cast<double>(state_.presentation.experimentalCalibrationResult()->preRepairMedian);
  }
  return std::nullopt;
}

void OstrelStudioController::refreshLatestCaptureFullPreview() {
  const LatestCaptureState& latest = state_.latestCapture;
  const PresentedCapture& presentation = state_.presentation;
  const WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas();
  // The canvas is asked as well as the presentation, because either may still hold an image when
  // the other has none.
  const bool imageOpen = presentation.decoded() != nullptr || presentation.payloadURL().has_value() ||
                         (canvas != nullptr && canvas->decodedImage() != nullptr);
  LatestCapturePreviewDisplay display;
  // Visibility needs a picture with its path, and nothing open, loading or named at launch. The
  // remaining fields are filled in either way, so the presenter gets a complete display even when
  // it is hidden.
  display.shown = latest.latestCapturePreview && latest.latestCapturePayloadURL &&
                  !opensInitialCapturePath(state_.launch) && !imageOpen && !controller_rules::imageWorkInFlight(state_);
  display.image = latest.latestCapturePreview;
  const std::optional<double> median = calibratedMedianForLatestCapture();
  display.caption = median ? medianCaption(*median) : std::string(kFullPreviewCaption);
  display.toolTip = kFullPreviewToolTip;
  services_.presenter.showLatestCapturePreview(display);
}

// Does nothing without a path. It still works after a failed render, because failRestoredPreview
// keeps the path.
void OstrelStudioController::revealLatestCapture() {
  const std::optional<std::filesystem::path>& payload = state_.latestCapture.latestCapturePayloadURL;
  if (payload) services_.presenter.revealInFileManager(*payload);
}

}  // namespace ostrel::studio
