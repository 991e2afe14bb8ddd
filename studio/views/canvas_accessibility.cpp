#include "studio/views/canvas_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>

#include <string_view>

#include "studio/views/canvas_view.h"
#include "studio/views/qt_text.h"

namespace ostrel::studio {
namespace {

class CanvasAccessibleInterface final : public QAccessibleWidget {
 public:
  explicit CanvasAccessibleInterface(OstrelCanvasView* view) : QAccessibleWidget(view, QAccessible::Graphic) {}

  QString text(QAccessible::Text kind) const override {
    // Nothing but a plain widget is left while the view is being destroyed.
    const auto* view = dynamic_cast<const OstrelCanvasView*>(widget());
    if (view == nullptr) return QAccessibleWidget::text(kind);
    switch (kind) {
      case QAccessible::Name:
        return qtText(view->model().accessibilityLabel());
      // A graphic has no value interface on the desktop's accessibility
      // bus; its description is where screen readers look.
      case QAccessible::Description:
      case QAccessible::Value:
        return qtText(view->model().accessibilityValue());
      default:
        return QAccessibleWidget::text(kind);
    }
  }
};

QAccessibleInterface* makeCanvasAccessibleInterface(const QString&, QObject* object) {
  auto* view = dynamic_cast<OstrelCanvasView*>(object);
  if (view == nullptr) return nullptr;
  // Qt's accessibility cache takes ownership of every interface a factory makes.
  return new CanvasAccessibleInterface(view);
}

}  // namespace

void installCanvasAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(makeCanvasAccessibleInterface);
    return true;
  }();
  (void)installed;
}

}  // namespace ostrel::studio
