/*
 * Presents the orientation view to Qt's accessibility layer as a single slider without children. A
 * factory registered once per process wraps a view when Qt asks for its interface. Queries then
 * read the view's current label, value text and enabled state, and actions are passed to the
 * view's own methods, which decide whether to act.
 */
#include "studio/views/sensor_orientation_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <mutex>

#include "studio/views/qt_text.h"
#include "studio/views/sensor_orientation_view.h"

namespace ostrel::studio {
namespace {

class SensorOrientationAccessible final : public QAccessibleWidget {
 public:
  explicit SensorOrientationAccessible(OstrelSensorOrientationView* view)
      : QAccessibleWidget(view, QAccessible::Slider), view_(view) {}

  QString text(QAccessible::Text kind) const override {
    switch (kind) {
      case QAccessible::Name:
        return qtText(kSensorOrientationAccessibilityLabel);
      case QAccessible::Value:
        return view_->accessibilityValue();
      default:
        return QAccessibleWidget::text(kind);
    }
  }

  QAccessible::State state() const override {
    QAccessible::State current = QAccessibleWidget::state();
    // Read at each query rather than stored, so the answer follows setInteractionEnabled at once.
    // Focusable is cleared as well, because the view takes no keyboard focus while interaction is
    // off.
    if (!view_->interactionEnabled()) {
      current.disabled = true;
      current.focusable = false;
    }
    return current;
  }

  // The picture's layers and the fallback text are part of this one element.
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int index) const override {
    static_cast<void>(index);
    return nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    static_cast<void>(child);
    return -1;
  }

  QStringList actionNames() const override {
    return {pressAction(), increaseAction(), decreaseAction()};
  }

  void doAction(const QString& actionName) override {
    // The view's yes or no answer is dropped, since doAction has no result to carry it; a refused
    // action simply changes nothing.
    if (actionName == pressAction()) {
      view_->accessibilityPerformPress();
    } else if (actionName == increaseAction()) {
      view_->accessibilityPerformIncrement();
    } else if (actionName == decreaseAction()) {
      view_->accessibilityPerformDecrement();
    }
  }

 private:
  OstrelSensorOrientationView* view_;
};

QAccessibleInterface* accessibleSensorOrientation(const QString& className, QObject* object) {
  static_cast<void>(className);
  // The cast decides by the object's real type, so the class name is not needed. Null tells Qt
  // that this factory does not handle the object; a returned interface belongs to Qt.
  if (auto* view = dynamic_cast<OstrelSensorOrientationView*>(object)) return new SensorOrientationAccessible(view);
  return nullptr;
}

}  // namespace

void installSensorOrientationAccessibility() {
  static std::once_flag installed;
  std::call_once(installed, [] { QAccessible::installFactory(&accessibleSensorOrientation); });
}

}  // namespace ostrel::studio
