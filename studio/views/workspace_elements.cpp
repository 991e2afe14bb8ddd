/*
 * Makes the widgets that panels are put together from and gives them common fonts, colours and
 * sizes. Three of the functions build a widget and hand it over as a unique_ptr, while
 * OstrelStyleToolButton restyles a button that already exists. Size policies carry much of the
 * behaviour: they decide which part grows, wraps or gives way when space is short.
 */
#include "studio/views/workspace_elements.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

#include "studio/views/tool_button_look.h"
#include "studio/views/truncating_label.h"
#include "studio/views/widget_ownership.h"
#include "studio/views/workspace_style.h"
#include "studio/workspace/workspace_colors.h"

namespace ostrel::studio {
namespace {

constexpr double kNotePointSize = 11.5;

constexpr double kToolButtonPointSize = 12.0;
constexpr int kToolButtonHeight = 32;
constexpr int kToolButtonTitleAllowance = 50;
constexpr double kToolButtonCornerRadius = 7.0;
constexpr SrgbColor kToolButtonBackground = white(1.0, 0.075);
constexpr SrgbColor kToolButtonTint = white(0.88);

constexpr SrgbColor kSeparatorColor = white(1.0, 0.08);

constexpr int kValueRowHeight = 20;
constexpr int kValueRowMinimumGap = 16;
constexpr double kValueRowPointSize = 12.0;
constexpr SrgbColor kValueRowTitleColor = white(0.9);
constexpr const char* kValueRowIdentifier = "tool-value-row";

// Paints itself in one colour over whatever lies behind it.
class ToolSeparator final : public QWidget {
 public:
  ToolSeparator() { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(kSeparatorColor));
  }
};

}  // namespace

std::unique_ptr<QLabel> OstrelNoteLabel(const QString& text) {
  auto label = std::make_unique<QLabel>(text);
  label->setWordWrap(true);
  label->setFont(workspaceFont(kNotePointSize, QFont::Normal));
  setTextColor(*label, kSecondaryText);
  // Never squeezed below the height of all its lines.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  // A new policy starts without height-for-width; with it, the layout asks how tall the wrapped
  // text is at the width it gets.
  policy.setHeightForWidth(true);
  label->setSizePolicy(policy);
  return label;
}

void OstrelStyleToolButton(QPushButton& button, bool toggles) {
  button.setCheckable(toggles);
  button.setFlat(true);
  const QFont font = workspaceFont(kToolButtonPointSize, QFont::Medium);
  button.setFont(font);
  button.setFixedHeight(kToolButtonHeight);
  // Rounded up so the cast loses no part of the title: a title 61.2 wide counts as 62 and gives a
  // minimum of 112. The text is measured now, so the title must be set before this call.
  const double titleWidth = std::ceil(QFontMetricsF(font).horizontalAdvance(button.text()));
  button.setMinimumWidth(static_cast<int>(titleWidth) + kToolButtonTitleAllowance);
  ButtonFace face;
  face.background = toQColor(kToolButtonBackground);
  face.cornerRadius = kToolButtonCornerRadius;
  face.contentTint = toQColor(kToolButtonTint);
  OstrelToolButtonLook::install(button).setFace(face);
}

std::unique_ptr<QWidget> OstrelToolSeparator() { return std::make_unique<ToolSeparator>(); }

std::unique_ptr<QWidget> OstrelToolValueRow(const QString& title, QLabel& value) {
  auto row = std::make_unique<QWidget>();
  row->setObjectName(kValueRowIdentifier);
  row->setFixedHeight(kValueRowHeight);
  auto* layout = installLayout<QHBoxLayout>(*row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kValueRowMinimumGap);

  auto titleLabel = std::make_unique<TruncatingLabel>(title);
  titleLabel->setFont(workspaceFont(kValueRowPointSize, QFont::Medium));
  setTextColor(*titleLabel, kValueRowTitleColor);
  // The title's preferred width is ignored and it takes what the value leaves over, while the
  // value's Fixed policy holds its width.
  titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  addToLayout(*layout, std::move(titleLabel), Qt::AlignVCenter);

  value.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  value.setFont(workspaceMonoFont(kValueRowPointSize, QFont::Medium));
  setTextColor(value, kSecondaryText);
  value.setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The row becomes the label's parent and deletes it, so `value` must live on the heap and have
  // no other owner.
  layout->addWidget(&value, 0, Qt::AlignVCenter);
  return row;
}

}  // namespace ostrel::studio
