/*
 * Turns chart bounds, pointer and key events and the owner's setters into one selection: a
 * footprint rectangle, the teeth under it, an orientation and a cut-corner edge. Rectangles of the
 * selection and the preview are stored as fractions of the bounds, while points and tooth frames
 * are in view coordinates; inView bridges the two. A gesture runs from press through drag to
 * release, building a preview beside the committed selection, and release hands that preview to
 * commitTeeth, which reports it. Setters work out the rectangle first and then the teeth that fit
 * it, without reporting. Valid bounds must be set before teeth can be placed.
 */
#include "studio/workspace/capture_target_view_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "studio/workspace/capture_target_geometry.h"
#include "studio/workspace/capture_target_teeth.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kNoTeethSelected = "No teeth selected";
constexpr std::string_view kLandscape = "Landscape";
constexpr std::string_view kPortrait = "Portrait";
constexpr std::string_view kToothSelected = "Selected";
constexpr std::string_view kToothNotSelected = "Not selected";
constexpr std::size_t kEdgeCount = kCutCornerEdges.size();

bool finitePoint(const ViewPoint& point) { return std::isfinite(point.x) && std::isfinite(point.y); }

// The far edges are tested too, since finite parts can still overflow: x and width of 1e308 each
// add up to infinity.
bool finiteRect(const ViewRect& rect) {
  return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) && std::isfinite(rect.height) &&
         std::isfinite(rect.right()) && std::isfinite(rect.bottom());
}

// Negating the comparison makes a NaN size count as empty, which a test for width <= 0 would miss.
bool isEmpty(const ViewRect& rect) { return !(rect.width > 0) || !(rect.height > 0); }

// Half-open, as a pointer hit test counts a point on the far edge outside.
bool contains(const ViewRect& rect, const ViewPoint& point) {
  return !isEmpty(rect) && point.x >= rect.x && point.x < rect.right() && point.y >= rect.y && point.y < rect.bottom();
}

ViewPoint centreOf(const ViewRect& rect) { return {rect.x + rect.width / 2, rect.y + rect.height / 2}; }

std::optional<std::size_t> edgeIndex(std::string_view edge) {
  const auto found = std::find(kCutCornerEdges.begin(), kCutCornerEdges.end(), edge);
  if (found == kCutCornerEdges.end()) return std::nullopt;
  return static_cast<std::size_t>(found - kCutCornerEdges.begin());
}

}  // namespace

// An empty list is a valid answer and clears the selection, while nullopt makes the setters ignore
// the call. The size is checked before duplicates merge, so 33 copies of one tooth are refused.
// The set sorts and merges: [9, 8, 9] gives [8, 9].
std::optional<std::vector<int>> captureTargetViewToothList(const Json& teeth) {
  if (teeth.is_null()) return std::vector<int>{};
  if (!teeth.is_array() || teeth.size() > kCaptureTargetMaximumListEntries) return std::nullopt;
  std::set<int> set;
  for (const Json& element : teeth) {
    const std::optional<std::int64_t> tooth = jsonInteger(&element, kCaptureTargetFirstTooth, kCaptureTargetLastTooth);
    if (!tooth) return std::nullopt;
    set.insert(static_cast<int>(*tooth));
  }
  return std::vector<int>(set.begin(), set.end());
}

void CaptureTargetViewModel::redraw() const {
  if (redrawNeeded_) redrawNeeded_();
}

ViewRect CaptureTargetViewModel::inView(const ViewRect& normalized) const {
  return {bounds_.x + normalized.x * bounds_.width, bounds_.y + normalized.y * bounds_.height,
          normalized.width * bounds_.width, normalized.height * bounds_.height};
}

// Finds the box around the teeth's frames and uses just its centre; the box's size is not passed
// on. Frames spanning x 100 to 130 and 130 to 160 give a centre x of 130. The early return also
// keeps the infinite start values out of the centre, where they would add up to NaN. Teeth must
// already be checked as 1..32, because they are looked up without a test here.
ViewRect CaptureTargetViewModel::footprintForTeeth(const std::vector<int>& teeth, bool horizontal) const {
  const ToothFrames frames = OstrelCaptureTargetToothFrames(bounds_);
  if (frames.empty() || teeth.empty()) return {};
  constexpr double kFar = std::numeric_limits<double>::infinity();
  double left = kFar, top = kFar, right = -kFar, bottom = -kFar;
  for (const int tooth : teeth) {
    const ViewRect& frame = frames.at(tooth);
    left = std::min(left, frame.x);
    top = std::min(top, frame.y);
    right = std::max(right, frame.right());
    bottom = std::max(bottom, frame.bottom());
  }
  return OstrelCaptureTargetFootprintRect(horizontal, {(left + right) / 2, (top + bottom) / 2}, bounds_);
}

// Filters rather than replaces, so the order of `teeth` stays and no neighbour that happens to be
// covered is added. Teeth too far apart for one footprint lose those whose centres fall outside
// it.
std::vector<int> CaptureTargetViewModel::keptTeeth(const std::vector<int>& teeth, const ViewRect& rect) const {
  const std::vector<int> covered = OstrelCaptureTargetTeethWithCentersInRect(inView(rect), bounds_);
  std::vector<int> kept;
  for (const int tooth : teeth) {
    if (std::find(covered.begin(), covered.end(), tooth) != covered.end()) kept.push_back(tooth);
  }
  return kept;
}

// Gives the zero rectangle when the input is not finite, the bounds are no valid chart frame or
// nothing is left after clamping. Otherwise the footprint is rebuilt around the old centre.
// Returning an exact fit unchanged spares it the trip through view coordinates, whose rounding
// could shift it a little on each call.
ViewRect CaptureTargetViewModel::refit(bool horizontal, const ViewRect& rect) const {
  if (!finiteRect(rect) || !OstrelCaptureTargetChartFrameIsValid(bounds_)) return {};
  const ViewRect clamped = OstrelCaptureTargetClampNormalizedRect(rect);
  if (isEmpty(clamped)) return {};
  const ViewRect footprint = OstrelCaptureTargetFootprintRect(horizontal, centreOf(inView(clamped)), bounds_);
  // A rectangle of exactly the footprint's size keeps its place.
  if (clamped.width == footprint.width && clamped.height == footprint.height) return clamped;
  return footprint;
}

// previewHorizontal_ may keep its old value, because it is read for a shown preview or a finished
// drag, and both need updateGesturePoint to have set it anew.
void CaptureTargetViewModel::cancelGesture() {
  gestureActive_ = false;
  dragged_ = false;
  movingFootprint_ = false;
  previewRect_ = {};
  previewTeeth_.clear();
  redraw();
}

void CaptureTargetViewModel::setBounds(const ViewRect& bounds) {
  // A move of the origin alone needs no refit, as the selection is stored relative to the bounds.
  const bool resized = bounds.width != bounds_.width || bounds.height != bounds_.height;
  bounds_ = bounds;
  if (resized) normalizeAfterGeometryChange();
}

void CaptureTargetViewModel::normalizeAfterGeometryChange() {
  cancelGesture();
  if (isEmpty(selectionRect_)) return;
  // The rectangle must be refitted before the teeth are filtered, since keptTeeth measures against
  // the new one.
  selectionRect_ = refit(horizontal_, selectionRect_);
  selectedTeeth_ = keptTeeth(selectedTeeth_, selectionRect_);
}

void CaptureTargetViewModel::applySelectedTeeth(const Json& teeth, bool horizontal, std::string_view edge) {
  const std::optional<std::vector<int>> list = captureTargetViewToothList(teeth);
  // Both arguments are checked before anything changes, so a refused call leaves even a running
  // gesture alone.
  if (!list || !edgeIndex(edge)) return;
  cancelGesture();
  horizontal_ = horizontal;
  cutCornerEdge_ = std::string(edge);
  selectionRect_ = footprintForTeeth(*list, horizontal_);
  selectedTeeth_ = keptTeeth(*list, selectionRect_);
}

// A finite but empty rectangle is accepted and removes the footprint, because refit turns it into
// the zero rectangle.
void CaptureTargetViewModel::setSelectionRect(const ViewRect& rect) {
  if (!finiteRect(rect)) return;
  cancelGesture();
  selectionRect_ = refit(horizontal_, rect);
  selectedTeeth_ = keptTeeth(selectedTeeth_, selectionRect_);
}

void CaptureTargetViewModel::setSelectedTeeth(const Json& teeth) {
  const std::optional<std::vector<int>> list = captureTargetViewToothList(teeth);
  if (!list) return;
  cancelGesture();
  selectionRect_ = footprintForTeeth(*list, horizontal_);
  selectedTeeth_ = keptTeeth(*list, selectionRect_);
}

void CaptureTargetViewModel::setHorizontal(bool horizontal) {
  // Repeating the current orientation returns before cancelGesture, so it does not interrupt a
  // drag.
  if (horizontal == horizontal_) return;
  cancelGesture();
  horizontal_ = horizontal;
  if (isEmpty(selectionRect_)) return;
  selectionRect_ = refit(horizontal_, selectionRect_);
  // Unlike the other setters this takes the whole covered set, as a turned footprint reaches teeth
  // that were not selected before.
  selectedTeeth_ = OstrelCaptureTargetTeethWithCentersInRect(inView(selectionRect_), bounds_);
}

void CaptureTargetViewModel::setCutCornerEdge(std::string_view edge) {
  if (!edgeIndex(edge)) return;
  cancelGesture();
  cutCornerEdge_ = std::string(edge);
}

void CaptureTargetViewModel::setInteractionEnabled(bool enabled) {
  interactionEnabled_ = enabled;
  if (!enabled) cancelGesture();
  // Enabling does not pass through cancelGesture, so it needs its own redraw.
  redraw();
}

// The new state is stored before the callback runs, so an owner that reads the model from inside
// it sees the committed selection.
void CaptureTargetViewModel::commitTeeth(const std::vector<int>& teeth, bool horizontal, const ViewRect& rect) {
  if (!interactionEnabled_ || teeth.empty()) return;
  selectedTeeth_ = teeth;
  horizontal_ = horizontal;
  selectionRect_ = rect;
  redraw();
  if (selectionChanged_) selectionChanged_(selectedTeeth_, horizontal, rect);
}

// The running gesture is cancelled before the footprint is tried, so it ends even when the answer
// is false because no tooth centre is covered. The commit may hold neighbours of `tooth` as well.
bool CaptureTargetViewModel::selectTooth(int tooth) {
  if (!interactionEnabled_ || tooth < kCaptureTargetFirstTooth || tooth > kCaptureTargetLastTooth) return false;
  cancelGesture();
  const ViewRect footprint = footprintForTeeth({tooth}, horizontal_);
  const std::vector<int> covered = OstrelCaptureTargetTeethWithCentersInRect(inView(footprint), bounds_);
  if (covered.empty()) return false;
  commitTeeth(covered, horizontal_, footprint);
  return true;
}

bool CaptureTargetViewModel::press(const ViewPoint& point) {
  // Runs before the checks, so a refused press still ends an earlier gesture.
  cancelGesture();
  if (!interactionEnabled_ || !OstrelCaptureTargetChartFrameIsValid(bounds_) || !finitePoint(point) ||
      !contains(bounds_, point)) {
    return false;
  }
  gestureActive_ = true;
  gestureStart_ = point;
  const ViewRect footprint = inView(selectionRect_);
  movingFootprint_ = !isEmpty(selectionRect_) && contains(footprint, point);
  gestureHorizontal_ = horizontal_;
  const ViewPoint centre = centreOf(footprint);
  // Remembers where the footprint was grabbed so that it does not jump to the pointer. Pressed at
  // x 110 with its centre at 100, the offset is 10, and a pointer at 150 puts the centre at 140.
  moveOffset_ = {point.x - centre.x, point.y - centre.y};
  return true;
}

void CaptureTargetViewModel::drag(const ViewPoint& point) {
  if (interactionEnabled_ && gestureActive_) updateGesturePoint(point);
}

// Does not look at interactionEnabled_; drag and release test it before calling.
void CaptureTargetViewModel::updateGesturePoint(const ViewPoint& point) {
  if (!gestureActive_ || !finitePoint(point)) return;
  const double dx = point.x - gestureStart_.x;
  const double dy = point.y - gestureStart_.y;
  // The flag stays set once the threshold is reached, so returning to the start does not make the
  // gesture a click again. An offset of (3, 5) is about 5.8 and still a click; (4, 5) is about 6.4
  // and a drag.
  if (std::hypot(dx, dy) >= kCaptureTargetDragThreshold) dragged_ = true;
  if (!dragged_) return;  // a click never moves anything
  ViewPoint centre;
  bool orientation = false;
  if (movingFootprint_) {
    centre = {point.x - moveOffset_.x, point.y - moveOffset_.y};
    orientation = gestureHorizontal_;  // a move never turns the footprint
  } else {
    // A new footprint sits midway between press and pointer, turned along the longer direction,
    // with a tie going to landscape. From (100, 100) to (160, 120) the centre is (130, 110) and
    // the footprint is horizontal.
    centre = {(gestureStart_.x + point.x) / 2, (gestureStart_.y + point.y) / 2};
    orientation = std::abs(dx) >= std::abs(dy);
  }
  previewHorizontal_ = orientation;
  const ViewRect footprint = OstrelCaptureTargetFootprintRect(orientation, centre, bounds_);
  std::vector<int> covered = OstrelCaptureTargetTeethWithCentersInRect(inView(footprint), bounds_);
  if (!isEmpty(footprint) && !covered.empty()) {
    previewRect_ = footprint;
    previewTeeth_ = std::move(covered);
  } else {
    // The gesture stays active without a preview, so dragging back over teeth shows one again,
    // while releasing here commits nothing.
    previewRect_ = {};
    previewTeeth_.clear();
  }
  redraw();
}

void CaptureTargetViewModel::release(const ViewPoint& point) {
  if (!interactionEnabled_ || !gestureActive_) return;
  if (!finitePoint(point)) {
    cancelGesture();
    return;
  }
  // The release point counts as a last drag, so a far release is a drag even if no drag event came
  // before it.
  updateGesturePoint(point);
  const bool wasDragged = dragged_;
  const bool previewHorizontal = previewHorizontal_;
  // Copies are needed because cancelGesture clears the preview before it can be committed.
  const ViewRect previewRect = previewRect_;
  const std::vector<int> previewTeeth = previewTeeth_;
  cancelGesture();
  if (wasDragged) {
    if (!previewTeeth.empty() && !isEmpty(previewRect)) commitTeeth(previewTeeth, previewHorizontal, previewRect);
    return;
  }
  // The footprint is tested before the tooth frames, so a click on a tooth beneath it asks for a
  // flip and does not select that tooth. The edge itself stays unchanged until the owner sets it.
  if (!isEmpty(selectionRect_) && contains(inView(selectionRect_), point)) {
    if (flipRequested_) flipRequested_();
    return;
  }
  for (const auto& [tooth, frame] : OstrelCaptureTargetToothFrames(bounds_)) {
    if (contains(frame, point)) {
      static_cast<void>(selectTooth(tooth));
      return;
    }
  }
}

CaptureTargetViewModel::KeyOutcome CaptureTargetViewModel::key(char32_t character, bool autoRepeat) {
  // Escape comes before the interaction test and so works while interaction is off. Other keys are
  // then swallowed without effect.
  if (character == kEscapeCharacter) {
    cancelGesture();
    return KeyOutcome::Handled;
  }
  if (!interactionEnabled_) return KeyOutcome::Handled;
  if (character != kSpaceCharacter) return KeyOutcome::PassedOn;
  // A held space bar flips once; its repeats are still reported as handled so that they are not
  // passed on.
  if (!autoRepeat && !isEmpty(selectionRect_) && flipRequested_) {
    cancelGesture();
    flipRequested_();
  }
  return KeyOutcome::Handled;
}

bool CaptureTargetViewModel::previewShown() const {
  return gestureActive_ && !isEmpty(previewRect_) && !previewTeeth_.empty();
}

// Returns a reference to a member, so its contents change with the next gesture or setter.
const std::vector<int>& CaptureTargetViewModel::highlightedTeeth() const {
  return previewShown() ? previewTeeth_ : selectedTeeth_;
}

ViewRect CaptureTargetViewModel::drawnFootprint() const { return previewShown() ? previewRect_ : selectionRect_; }

std::string CaptureTargetViewModel::previewCutCornerEdge() const {
  const std::optional<std::size_t> index = edgeIndex(cutCornerEdge_);
  // The edge differs from the committed one just while the preview is turned against it. With
  // "bottom" at index 2, turning to landscape gives (2 + 1) % 4 = 3, "left"; turning to portrait
  // gives (2 + 3) % 4 = 1, "right". Adding three steps back by one without going below zero.
  if (!previewShown() || previewHorizontal_ == horizontal_ || !index) return cutCornerEdge_;
  // The edge turns one step with the footprint.
  const std::size_t turned = (*index + (previewHorizontal_ ? 1 : kEdgeCount - 1)) % kEdgeCount;
  return std::string(kCutCornerEdges[turned]);
}

// Describes the committed selection even during a drag, for example "8, 9. Landscape. Cut corner
// left."
std::string CaptureTargetViewModel::accessibilityValue() const {
  std::string teeth;
  for (const int tooth : selectedTeeth_) {
    if (!teeth.empty()) teeth += ", ";
    teeth += std::to_string(tooth);
  }
  if (teeth.empty()) teeth = kNoTeethSelected;
  return teeth + ". " + std::string(horizontal_ ? kLandscape : kPortrait) + ". Cut corner " + cutCornerEdge_ + ".";
}

std::string CaptureTargetViewModel::toothAccessibilityValue(int tooth) const {
  return std::string(toothSelected(tooth) ? kToothSelected : kToothNotSelected);
}

std::vector<int> captureTargetAccessibilityToothOrder() {
  std::vector<int> order;
  for (int tooth = kCaptureTargetFirstTooth; tooth <= kCaptureTargetColumns; ++tooth) order.push_back(tooth);
  for (int tooth = kCaptureTargetLastTooth; tooth > kCaptureTargetColumns; --tooth) order.push_back(tooth);
  return order;
}

// The row follows from one comparison and the number is not range-checked, so callers should pass
// 1..32.
std::string captureTargetToothAccessibilityLabel(int tooth) {
  return "Tooth " + std::to_string(tooth) + ", " + (tooth <= kCaptureTargetColumns ? "upper" : "lower") +
         ", US Universal";
}

bool CaptureTargetViewModel::toothSelected(int tooth) const {
  return std::find(selectedTeeth_.begin(), selectedTeeth_.end(), tooth) != selectedTeeth_.end();
}

}  // namespace ostrel::studio
