#pragma once

// The small pieces the workspace's panels are made of: wrapping notes, tool
// buttons, thin rules between groups, and title-and-value rows.

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <memory>

namespace ostrel::studio {

// A note: a wrapping label in the secondary text colour that grows to show
// all its lines.
[[nodiscard]] std::unique_ptr<QLabel> OstrelNoteLabel(const QString& text);

// Turns a button made by makeButton into a tool button: a flat rounded face,
// 32 high and at least its title's width plus 50 wide, its icon and title
// centred side by side. A toggling tool button keeps an on/off state; any
// other is momentary. The title, icon, action, state and enabling stay.
void OstrelStyleToolButton(QPushButton& button, bool toggles);

// A one-point horizontal rule between groups of a column.
[[nodiscard]] std::unique_ptr<QWidget> OstrelToolSeparator();

// A 20-point row with `title` on the left and `value` (taken into the row)
// on the right, in the fixed-pitch font; the title gives way to the value.
[[nodiscard]] std::unique_ptr<QWidget> OstrelToolValueRow(const QString& title, QLabel& value);

}  // namespace ostrel::studio
