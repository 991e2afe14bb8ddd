#include "studio/app/menu_bar_builder.h"

#include <QChar>
#include <QMenu>
#include <QString>

#include "studio/views/control_factory.h"

namespace ostrel::studio {

QKeySequence shortcutOf(const MenuItemDefinition& item) {
  const QString key = QString::fromStdString(item.key);
  if (key.size() != 1) return QKeySequence();
  // Qt's key codes of letters are their capitals; those of digits and
  // punctuation are the characters themselves.
  const auto code = static_cast<Qt::Key>(key.at(0).toUpper().unicode());
  Qt::KeyboardModifiers modifiers;
  if ((item.modifiers & kControlModifier) != 0) modifiers |= Qt::ControlModifier;
  if ((item.modifiers & kAltModifier) != 0) modifiers |= Qt::AltModifier;
  return QKeySequence(QKeyCombination(modifiers, code));
}

void buildMenuBar(QMenuBar& bar, const std::vector<MenuDefinition>& menus,
                  const std::function<void(MenuAction, int)>& chosen,
                  const std::function<bool(MenuAction)>& performs) {
  bar.clear();
  for (const MenuDefinition& definition : menus) {
    QMenu* menu = bar.addMenu(QString::fromStdString(definition.title));
    for (const MenuItemDefinition& item : definition.items) {
      std::function<void()> choose;
      if (!performs || performs(item.action)) {
        choose = [chosen, action = item.action, tag = item.tag] { chosen(action, tag); };
      }
      addMenuItem(*menu, QString::fromStdString(item.title), std::move(choose), shortcutOf(item));
    }
  }
}

}  // namespace ostrel::studio
