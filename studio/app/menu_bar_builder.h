#pragma once

#include <QKeySequence>
#include <QMenuBar>

#include <functional>
#include <vector>

#include "studio/ports/menu_table.h"

namespace ostrel::studio {

// The shortcut of a menu item: its key with Ctrl and, where the table says
// so, Alt; none for an item without a key.
[[nodiscard]] QKeySequence shortcutOf(const MenuItemDefinition& item);

// Fills `bar` with the menus of the table; choosing an item calls `chosen`
// with its action and tag. An item whose action `performs` refuses is
// disabled (every item acts without `performs`). While a menu is open, each
// of its acting items is enabled as `enabled` says for its action; once it
// closes they are enabled again, so that a shortcut reaches the receiver of
// the action, which decides for itself.
void buildMenuBar(QMenuBar& bar, const std::vector<MenuDefinition>& menus,
                  const std::function<void(MenuAction, int)>& chosen,
                  const std::function<bool(MenuAction)>& performs = {},
                  const std::function<bool(MenuAction)>& enabled = {});

}  // namespace ostrel::studio
