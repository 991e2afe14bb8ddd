/*
 * Wires push buttons and menu items to callbacks and keeps those without one disabled. A button's
 * mark is a dynamic property on the widget itself: markActs writes it inverted, and enableIfItActs
 * later checks it through controlActs. Menu items get no mark, so addMenuItem settles their
 * enabling once.
 */
#include "studio/views/control_factory.h"
#include "studio/views/workspace_style.h"

#include <QFont>
#include <QIcon>

namespace ostrel::studio {
namespace {

// Set on a control that has nothing to do when used.
constexpr const char* kInertProperty = "ostrelInert";

}  // namespace

std::unique_ptr<QPushButton> makeButton(const QString& title, const QString& symbolName, std::function<void()> action) {
  auto button = std::make_unique<QPushButton>(title);
  QFont font = button->font();
  setDesignPointSize(font, kButtonFontPointSize);
  font.setWeight(QFont::Medium);
  button->setFont(font);
  if (!symbolName.isEmpty()) {
    const QIcon icon = QIcon::fromTheme(symbolName);
    if (!icon.isNull()) button->setIcon(icon);
  }
  button->setAccessibleName(title);
  // Reads `action` before the connection below moves it into the lambda and leaves it unspecified.
  markActs(*button, static_cast<bool>(action));
  button->setEnabled(static_cast<bool>(action));
  if (action) {
    QObject::connect(button.get(), &QPushButton::clicked, button.get(), [action = std::move(action)] { action(); });
  }
  return button;
}

QAction* addMenuItem(QMenu& menu, const QString& title, std::function<void()> action, const QKeySequence& key) {
  QAction* item = menu.addAction(title);
  item->setShortcut(key);
  item->setEnabled(static_cast<bool>(action));
  if (action) QObject::connect(item, &QAction::triggered, item, [action = std::move(action)] { action(); });
  return item;
}

void markActs(QWidget& control, bool acts) { control.setProperty(kInertProperty, !acts); }

// An unset property is an invalid QVariant, which converts to false, so an unmarked control counts
// as acting.
bool controlActs(const QWidget& control) { return !control.property(kInertProperty).toBool(); }

void enableIfItActs(QWidget& control, bool enabled) { control.setEnabled(enabled && controlActs(control)); }

}  // namespace ostrel::studio
