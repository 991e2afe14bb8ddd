#include "studio/views/control_factory.h"
#include "studio/views/workspace_style.h"

#include <QFont>
#include <QIcon>

namespace ostrel::studio {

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
  if (action) {
    QObject::connect(button.get(), &QPushButton::clicked, button.get(), [action = std::move(action)] { action(); });
  }
  return button;
}

QAction* addMenuItem(QMenu& menu, const QString& title, std::function<void()> action, const QKeySequence& key) {
  QAction* item = menu.addAction(title);
  item->setShortcut(key);
  if (action) QObject::connect(item, &QAction::triggered, item, [action = std::move(action)] { action(); });
  return item;
}

}  // namespace ostrel::studio
