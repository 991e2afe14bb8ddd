/*
 * Presents the painted tooth chart to assistive technology as a group of buttons. A factory
 * recognises chart widgets and makes the group, which creates and registers one child element per
 * tooth. The teeth compute their values, frames and states from the view's model when asked, so a
 * resize or a new selection needs no refresh here. A press runs the other way, from the tooth's
 * action through the view into the model.
 */
#include "studio/views/capture_target_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

#include <mutex>
#include <vector>

#include "studio/views/capture_target_view.h"
#include "studio/views/qt_text.h"
#include "studio/workspace/capture_target_geometry.h"

namespace ostrel::studio {
namespace {

// A tooth is only painted and has no QObject of its own, so the whole interface is implemented by
// hand. The element may be asked after the view is destroyed; the QPointer then reads as null, and
// each use of the view checks it first.
class ToothAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  ToothAccessible(OstrelCaptureTargetView* view, QAccessibleInterface* parent, int tooth)
      : view_(view), parent_(parent), tooth_(tooth) {}

  bool isValid() const override { return !view_.isNull(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override { return parent_; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QAccessible::Role role() const override { return QAccessible::Button; }

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) return qtText(captureTargetToothAccessibilityLabel(tooth_));
    if (kind == QAccessible::Value && view_) return qtText(view_->model().toothAccessibilityValue(tooth_));
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}

  // The tooth's frame in the view's current bounds, on the screen; nothing
  // once the view is gone or has no window.
  QRect rect() const override {
    if (!view_ || view_->window()->windowHandle() == nullptr) return {};
    // The same frames the view paints from, so the reported area matches the drawn tooth.
    const ToothFrames frames = OstrelCaptureTargetToothFrames(view_->model().bounds());
    const auto found = frames.find(tooth_);
    if (found == frames.end()) return {};
    const ViewRect& frame = found->second;
    const QRectF local(frame.x, frame.y, frame.width, frame.height);
    // Corner and size are rounded separately: a frame at x 10.4 with width 20.3 becomes 10 and 20
    // before the view's screen position is added.
    return QRect(view_->mapToGlobal(local.topLeft().toPoint()), local.size().toSize());
  }

  QAccessible::State state() const override {
    QAccessible::State state;
    state.disabled = !view_ || !view_->interactionEnabled();
    state.invisible = !view_ || !view_->isVisible();
    return state;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    // Qt casts the returned void pointer straight to the action interface. That is the second base
    // class, so the cast must come first to give the address of that base rather than of the whole
    // object.
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  QStringList actionNames() const override { return {pressAction()}; }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }
  void doAction(const QString& name) override {
    if (name == pressAction() && view_) static_cast<void>(view_->selectToothFromAccessibility(tooth_));
  }

 private:
  QPointer<OstrelCaptureTargetView> view_;
  QAccessibleInterface* parent_;
  int tooth_;
};

class CaptureTargetAccessible final : public QAccessibleWidget {
 public:
  explicit CaptureTargetAccessible(OstrelCaptureTargetView* view)
      : QAccessibleWidget(view, QAccessible::Grouping), view_(view) {
    // One element per tooth, made once; the accessibility cache owns them.
    for (const int tooth : captureTargetAccessibilityToothOrder()) {
      auto* element = new ToothAccessible(view, this, tooth);
      teeth_.push_back(element);
      // The id is kept because the cache removes elements by id.
      ids_.push_back(QAccessible::registerAccessibleInterface(element));
    }
  }
  ~CaptureTargetAccessible() override {
    // Removes the cache entry and deletes the element together; a plain delete would leave the
    // cache pointing at freed memory.
    for (const QAccessible::Id id : ids_) QAccessible::deleteAccessibleInterface(id);
  }
  // A copy would hold the same ids and remove them a second time.
  CaptureTargetAccessible(const CaptureTargetAccessible&) = delete;
  CaptureTargetAccessible& operator=(const CaptureTargetAccessible&) = delete;

  QString text(QAccessible::Text kind) const override {
    switch (kind) {
      case QAccessible::Name:
        return qtText(kCaptureTargetAccessibilityLabel);
      case QAccessible::Description:
        return qtText(kCaptureTargetAccessibilityHelp);
      case QAccessible::Value:
        return view_->accessibilityValue();
      default:
        return QAccessibleWidget::text(kind);
    }
  }
  // Together with the two methods below, this puts the teeth in place of the child widgets
  // QAccessibleWidget would report.
  int childCount() const override { return static_cast<int>(teeth_.size()); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    return teeth_[static_cast<std::size_t>(index)];
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (std::size_t i = 0; i < teeth_.size(); ++i) {
      if (teeth_[i] == child) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  OstrelCaptureTargetView* view_;
  std::vector<QAccessibleInterface*> teeth_;
  std::vector<QAccessible::Id> ids_;
};

QAccessibleInterface* accessibleCaptureTarget(const QString& className, QObject* object) {
  static_cast<void>(className);
  // The view declares no Q_OBJECT, so its meta-object reports the class name QWidget; only the C++
  // type can tell it apart. Returning null leaves other objects to the remaining factories.
  if (auto* view = dynamic_cast<OstrelCaptureTargetView*>(object)) return new CaptureTargetAccessible(view);
  return nullptr;
}

}  // namespace

void installCaptureTargetAccessibility() {
  static std::once_flag installed;
  std::call_once(installed, [] { QAccessible::installFactory(&accessibleCaptureTarget); });
}

}  // namespace ostrel::studio
