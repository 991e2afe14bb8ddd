/*
 * Turns the menu table into Qt menus and keeps their enabled state current. `performs` is asked
 * once for each item while the bar is built, `enabled` again each time a menu opens. The
 * connections hold their own copies of the callback and the item list, so they stay usable after
 * the call returns.
 */
#include "studio/app/menu_bar_builder.h"

#include <QChar>
#include <QMenu>
#include <QString>

#include <utility>
#include <vector>

#include "studio/views/control_factory.h"

namespace ostrel::studio {

QKeySequence shortcutOf(const MenuItemDefinition& item) {
  const QString key = QString::fromStdString(item.key);
  // An empty or longer key gives no shortcut; "s" with the control bit gives Ctrl+S.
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
                  const std::function<void(MenuAction, int)>& chosen, const std::function<bool(MenuAction)>& performs,
                  const std::function<bool(MenuAction)>& enabled) {
  bar.clear();
  for (const MenuDefinition& definition : menus) {
    QMenu* menu = bar.addMenu(QString::fromStdString(definition.title));
    std::vector<std::pair<QAction*, MenuAction>> acting;
    for (const MenuItemDefinition& item : definition.items) {
      std::function<void()> choose;
      if (!performs || performs(item.action)) {
        choose = [chosen, action = item.action, tag = item.tag] { chosen(action, tag); };
      }
      // Taken before `choose` is moved from on the next line.
      const bool acts = static_cast<bool>(choose);
      QAction* added = addMenuItem(*menu, QString::fromStdString(item.title), std::move(choose), shortcutOf(item));
      // Refused items stay out of `acting`; otherwise closing the menu would enable them.
      if (acts) acting.emplace_back(added, item.action);
    }
    // Without `enabled`, items keep the state they were built with.
    if (!enabled || acting.empty()) continue;
    QObject::connect(menu, &QMenu::aboutToShow, menu, [acting, enabled] {
      for (const auto& [item, action] : acting) item->setEnabled(enabled(action));
    });
    QObject::connect(menu, &QMenu::aboutToHide, menu, [acting] {
      for (const auto& [item, action] : acting) item->setEnabled(true);
    });
  }
}

}  // namespace ostrel::studio
