#pragma once

// The tooth chart's state and the rules of its gestures, keys and setters,
// without any widget: the chart's view forwards its bounds, pointer and key
// events here and draws what this decides. The model only proposes: a
// finished gesture or tooth choice is reported through `selectionChanged`, a
// request to reverse the sensor's cut corners through `flipRequested`, and
// the owner pushes the state it decides back through the setters.
//
// Invariants after every operation: the selection rectangle is the zero
// rectangle or lies inside the unit square; every selected tooth has its
// frame centre inside it; a preview exists only while a gesture is active.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "studio/workspace/view_point.h"
#include "studio/workspace/view_rect.h"

namespace ostrel::studio {

// The edges of the footprint whose two corners are cut, in index order.
inline constexpr std::array<std::string_view, 4> kCutCornerEdges{"top", "right", "bottom", "left"};
inline constexpr std::string_view kInitialCutCornerEdge = "bottom";
// A press that moves less than this far (in points) is a click.
inline constexpr double kCaptureTargetDragThreshold = 6.0;
inline constexpr char32_t kEscapeCharacter = U'\x1b';
inline constexpr char32_t kSpaceCharacter = U' ';

// The view tooth list: null counts as empty; otherwise an array of at most 32
// numbers, each a whole number 1..32; ascending without duplicates, possibly
// empty. nullopt when invalid.
[[nodiscard]] std::optional<std::vector<int>> captureTargetViewToothList(const Json& teeth);

inline constexpr std::string_view kCaptureTargetAccessibilityLabel = "Capture tooth target, US Universal numbering";
inline constexpr std::string_view kCaptureTargetAccessibilityHelp =
    "Schematic front view: patient right is on the left. Place the fixed sensor-proportioned target by dragging "
    "outside it, or choose a tooth. Drag inside to move, never resize. Space flips the cut-corner edge. Escape "
    "cancels a drag. This is representative coverage, not an image crop or measured anatomy.";

// The teeth as assistive technology walks them: each row from the viewer's
// left to right, the upper row first (1..16, then 32 down to 17).
[[nodiscard]] std::vector<int> captureTargetAccessibilityToothOrder();
// "Tooth 8, upper, US Universal".
[[nodiscard]] std::string captureTargetToothAccessibilityLabel(int tooth);

class CaptureTargetViewModel {
 public:
  using SelectionChanged = std::function<void(const std::vector<int>& teeth, bool horizontal, const ViewRect& rect)>;
  using FlipRequested = std::function<void()>;
  using RedrawNeeded = std::function<void()>;

  enum class KeyOutcome { Handled, PassedOn };

  [[nodiscard]] const std::vector<int>& selectedTeeth() const { return selectedTeeth_; }
  [[nodiscard]] const ViewRect& selectionRect() const { return selectionRect_; }
  [[nodiscard]] bool horizontal() const { return horizontal_; }
  [[nodiscard]] const std::string& cutCornerEdge() const { return cutCornerEdge_; }
  [[nodiscard]] bool interactionEnabled() const { return interactionEnabled_; }
  [[nodiscard]] const ViewRect& bounds() const { return bounds_; }
  [[nodiscard]] bool gestureActive() const { return gestureActive_; }

  void setSelectionChanged(SelectionChanged block) { selectionChanged_ = std::move(block); }
  void setFlipRequested(FlipRequested block) { flipRequested_ = std::move(block); }
  void setRedrawNeeded(RedrawNeeded block) { redrawNeeded_ = std::move(block); }

  // The view's bounds, the chart frame. A change of size refits the footprint.
  void setBounds(const ViewRect& bounds);

  // The owner's way to show a state: ignored unless `teeth` is a view tooth
  // list and `edge` one of the four names. No callback.
  void applySelectedTeeth(const Json& teeth, bool horizontal, std::string_view edge);
  // Places the footprint from a stored rectangle; a rectangle of another size
  // than the footprint becomes the footprint centred where it was.
  void setSelectionRect(const ViewRect& rect);
  void setSelectedTeeth(const Json& teeth);
  // Turns the footprint about its centre and selects every tooth it then covers.
  void setHorizontal(bool horizontal);
  void setCutCornerEdge(std::string_view edge);
  void setInteractionEnabled(bool enabled);

  // Stores a selection and reports it; only with interaction and some teeth.
  void commitTeeth(const std::vector<int>& teeth, bool horizontal, const ViewRect& rect);
  // Centres the footprint on `tooth` and commits the teeth it covers.
  [[nodiscard]] bool selectTooth(int tooth);

  // Pointer events in view coordinates. `press` answers whether a gesture
  // began (the view then takes the keyboard focus).
  bool press(const ViewPoint& point);
  void drag(const ViewPoint& point);
  void release(const ViewPoint& point);
  // A key by its character, modifiers ignored.
  KeyOutcome key(char32_t character, bool autoRepeat);
  void cancelGesture();

  // What to draw: the preview while a gesture shows one with teeth, else the
  // committed selection.
  [[nodiscard]] bool previewShown() const;
  [[nodiscard]] const std::vector<int>& highlightedTeeth() const;
  [[nodiscard]] ViewRect drawnFootprint() const;  // normalised; zero for none
  [[nodiscard]] std::string previewCutCornerEdge() const;

  // Assistive technology.
  [[nodiscard]] std::string accessibilityValue() const;
  [[nodiscard]] bool toothSelected(int tooth) const;
  // "Selected" or "Not selected".
  [[nodiscard]] std::string toothAccessibilityValue(int tooth) const;

 private:
  void updateGesturePoint(const ViewPoint& point);
  void normalizeAfterGeometryChange();
  void redraw() const;
  [[nodiscard]] ViewRect footprintForTeeth(const std::vector<int>& teeth, bool horizontal) const;
  [[nodiscard]] std::vector<int> keptTeeth(const std::vector<int>& teeth, const ViewRect& rect) const;
  [[nodiscard]] ViewRect refit(bool horizontal, const ViewRect& rect) const;
  [[nodiscard]] ViewRect inView(const ViewRect& normalized) const;

  std::vector<int> selectedTeeth_;
  ViewRect selectionRect_;
  bool horizontal_ = false;
  std::string cutCornerEdge_{kInitialCutCornerEdge};
  bool interactionEnabled_ = true;
  ViewRect bounds_;
  SelectionChanged selectionChanged_;
  FlipRequested flipRequested_;
  RedrawNeeded redrawNeeded_;

  bool gestureActive_ = false;
  bool dragged_ = false;
  bool movingFootprint_ = false;
  ViewPoint gestureStart_;
  ViewPoint moveOffset_;
  bool gestureHorizontal_ = false;
  ViewRect previewRect_;
  std::vector<int> previewTeeth_;
  bool previewHorizontal_ = false;
};

}  // namespace ostrel::studio
