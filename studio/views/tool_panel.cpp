/*
 * Builds a tool panel and keeps its height in step with the section it holds. The card holds a
 * content view with a header row above a scroll area, whose document view carries the section.
 * Layout changes in the content view or the watched section call the fitting step, which measures
 * the section, resizes the panel if needed and then tells the owner. Placing or taking a section
 * also ends in a fit, so callers need not ask for one.
 */
#include "studio/views/tool_panel.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "studio/views/control_factory.h"
#include "studio/views/drawn_symbols.h"
#include "studio/views/truncating_label.h"
#include "studio/views/widget_ownership.h"
#include "studio/views/workspace_style.h"
#include "studio/workspace/workspace_colors.h"

namespace ostrel::studio {
namespace {

constexpr int kSideMargin = 20;
constexpr int kTopMargin = 16;
constexpr int kBottomMargin = 20;
constexpr int kHeaderHeight = 28;
constexpr int kHeaderGap = 16;
constexpr int kHeadingToClose = 12;
constexpr int kCloseButtonSize = 28;
constexpr double kHeadingPointSize = 16.0;
// The section is as wide as the panel less its side margins.
constexpr int kSectionWidth = static_cast<int>(kToolPanelWidth) - 2 * kSideMargin;
constexpr double kCornerRadius = 10.0;
constexpr SrgbColor kPanelBorder = white(1.0, 0.12);

constexpr const char* kCloseToolTip = "Close this panel (Escape)";

QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

}  // namespace

OstrelToolPanel::OstrelToolPanel(ToolPanelKind kind, std::function<void()> close) : kind_(kind) {
  const ToolDescription& tool = toolDescription(kind);
  setObjectName(text(tool.key) + QStringLiteral("-tool-panel"));
  setAccessibleName(text(tool.panelTitle));
  auto* outer = installLayout<QVBoxLayout>(*this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto content = std::make_unique<OstrelToolContentView>();
  // The plain pointer is kept for later use, while the layout gives the view its parent and so its
  // owner.
  content_ = content.get();
  outer->addWidget(content.release());

  auto* layout = installLayout<QVBoxLayout>(*content_);
  layout->setContentsMargins(kSideMargin, kTopMargin, kSideMargin, kBottomMargin);
  layout->setSpacing(kHeaderGap);

  auto header = std::make_unique<QWidget>();
  header->setObjectName(QStringLiteral("tool-panel-header"));
  header->setFixedHeight(kHeaderHeight);
  auto* headerLayout = installLayout<QHBoxLayout>(*header);
  headerLayout->setContentsMargins(0, 0, 0, 0);
  headerLayout->setSpacing(kHeadingToClose);
  auto heading = std::make_unique<TruncatingLabel>(text(tool.panelTitle));
  heading->setObjectName(QStringLiteral("tool-panel-heading"));
  heading->setFont(workspaceFont(kHeadingPointSize, QFont::DemiBold));
  setTextColor(*heading, white(1.0));
  heading_ = addToLayout(*headerLayout, std::move(heading), Qt::AlignVCenter);
  headerLayout->addStretch(1);
  auto closeButton = makeButton(QString(), QStringLiteral("window-close"), std::move(close));
  closeButton->setObjectName(QStringLiteral("tool-panel-close"));
  closeButton->setFlat(true);
  closeButton->setFixedSize(kCloseButtonSize, kCloseButtonSize);
  // The named icon may be missing, for instance when the desktop theme lacks it; the drawn cross
  // keeps the button from being blank.
  if (closeButton->icon().isNull()) closeButton->setIcon(drawnSymbolIcon(DrawnSymbol::Cross, toQColor(kSecondaryText)));
  closeButton->setAccessibleName(text(toolPanelCloseLabel(kind)));
  closeButton->setToolTip(text(kCloseToolTip));
  closeButton_ = addToLayout(*headerLayout, std::move(closeButton), Qt::AlignVCenter);
  addToLayout(*layout, std::move(header));

  auto document = std::make_unique<OstrelFlippedView>();
  document_ = document.get();
  auto scroll = std::make_unique<QScrollArea>();
  scroll->setObjectName(QStringLiteral("tool-panel-scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The document is stretched to the viewport, so its width follows the panel; the minimum height
  // set in fit is what makes it scroll.
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(document.release());
  scroll_ = scroll.get();
  layout->addWidget(scroll.release(), 1);

  content_->setContentLayoutChanged([this] { fit(); });
  // Gives the panel a definite size before the first fit compares against it.
  setFixedSize(static_cast<int>(kToolPanelWidth), static_cast<int>(kToolPanelMinimumHeight));
  fit();
}

QWidget* OstrelToolPanel::setSection(std::unique_ptr<QWidget> section) {
  section->setObjectName(QStringLiteral("tool-panel-body"));
  // A wrapping label left to its own size hint wraps at a width of its own
  // choosing and asks for at least that many lines, so a short note would
  // stand taller than the panel's width needs and the section would scroll
  // for nothing. Here its height follows the section's width instead.
  for (QLabel* label : section->findChildren<QLabel*>()) {
    if (!label->wordWrap()) continue;
    QSizePolicy policy = label->sizePolicy();
    policy.setVerticalPolicy(QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
  }
  // The section must be in place before the next two steps, since both the watching and the
  // fitting work on section_.
  section_ = document_->setContent(std::move(section));
  content_->watchLayoutOf(*section_);
  fit();
  return section_;
}

std::unique_ptr<QWidget> OstrelToolPanel::takeSection() {
  if (section_ == nullptr) return nullptr;
  // The filters come off before the section is handed back, so its later layout passes no longer
  // refit a panel it has left. Removing a filter from a view that never had one does nothing.
  section_->removeEventFilter(content_);
  for (QWidget* inner : section_->findChildren<QWidget*>()) inner->removeEventFilter(content_);
  // Cleared before the document lets go of the section, so a fit set off by the removal already
  // counts the panel as empty.
  section_ = nullptr;
  std::unique_ptr<QWidget> section = document_->takeContent();
  fit();
  return section;
}

void OstrelToolPanel::fit() {
  // Resizing the panel lays out the content view, which calls back into this method; the flag ends
  // that nested call at once.
  if (fitting_) return;
  fitting_ = true;
  double sectionHeight = 0.0;
  if (section_ != nullptr) {
    // A section that sets its own height has no size hint to go by.
    const int hinted = section_->hasHeightForWidth() ? section_->heightForWidth(kSectionWidth)
                                                     : section_->sizeHint().height();
    // The larger of the two wins: a hint of 90 with a minimum height of 140 counts as 140. It also
    // turns the hint of -1 that a plain widget without a layout gives into a height of zero or
    // more.
    sectionHeight = std::max(hinted, section_->minimumHeight());
  }
  const double fitted = fittedToolPanelHeight(sectionHeight);
  // Decided before the resize and remembered, because the owner is told only at the end.
  const bool resize = toolPanelNeedsResize(width(), height(), fitted);
  if (resize) setFixedSize(static_cast<int>(kToolPanelWidth), static_cast<int>(fitted));
  // The scroll area keeps its content at least as tall as the section needs
  // at the panel's width, and scrolls it when the panel is shorter.
  document_->setMinimumHeight(static_cast<int>(std::ceil(sectionHeight)));
  fitting_ = false;
  // Called after the flag is cleared and the document has its new height, so the handler sees the
  // finished size and may itself lead to another fit.
  if (resize && resized_) resized_();
}

QStringList OstrelToolPanel::sectionTexts() const {
  QStringList texts;
  if (section_ == nullptr) return texts;
  for (const QLabel* label : section_->findChildren<QLabel*>()) {
    // isHidden asks about the label's own state, not that of its parents, so the texts are also
    // returned while the panel as a whole is not showing.
    if (!label->isHidden() && !label->text().isEmpty()) texts.append(label->text());
  }
  return texts;
}

void OstrelToolPanel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  // The one-wide pen is centred on the path, so half a unit of inset keeps the border inside: at a
  // width of 360 the path runs from 0.5 to 359.5 and the stroke covers 0 to 360.
  card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
  painter.fillPath(card, toQColor(kWorkspaceBackground));
  painter.setPen(QPen(toQColor(kPanelBorder), 1.0));
  painter.drawPath(card);
}

}  // namespace ostrel::studio
