#pragma once

// The two small factories with which the workspace builders make their
// controls: a push button and a menu item, each sending its action to the
// controller.

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QPushButton>
#include <QString>

#include <functional>
#include <memory>

namespace ostrel::studio {

// The point size and weight of a workspace button's title.
inline constexpr int kButtonFontPointSize = 12;

// A push button titled `title` that calls `action` when clicked; without an
// action it does nothing and so stays disabled (see enableIfItActs). It is the
// standard rounded button at its regular size, in a 12-point medium font,
// with the icon named `symbolName` (a freedesktop icon name, none when empty
// or when the theme has no such icon) before the title, and the title as its
// accessible name.
[[nodiscard]] std::unique_ptr<QPushButton> makeButton(const QString& title, const QString& symbolName,
                                                      std::function<void()> action);

// A new item at the end of `menu`, titled `title`, with the shortcut `key`
// (empty for none), that calls `action` when chosen; without an action it is
// disabled.
QAction* addMenuItem(QMenu& menu, const QString& title, std::function<void()> action, const QKeySequence& key);

// A control on screen either acts or is disabled. `markActs` records whether
// `control` does anything (the factory above marks its buttons; a control
// without a mark acts); `enableIfItActs` enables it only when it does.
void markActs(QWidget& control, bool acts);
[[nodiscard]] bool controlActs(const QWidget& control);
void enableIfItActs(QWidget& control, bool enabled);

}  // namespace ostrel::studio
