/*
 * Keeps one content widget above a stretch in a vertical column, so the layout's item count tells
 * whether content is present: one item is the stretch alone, two are content and stretch.
 */
#include "studio/views/flipped_view.h"

#include <QVBoxLayout>

#include "studio/views/widget_ownership.h"

namespace ostrel::studio {

OstrelFlippedView::OstrelFlippedView() {
  auto* layout = installLayout<QVBoxLayout>(*this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Below the content: the room that is left over, so the content stays on top.
  layout->addStretch(1);
}

QWidget* OstrelFlippedView::setContent(std::unique_ptr<QWidget> content) {
  auto* column = static_cast<QVBoxLayout*>(layout());
  if (column->count() > 1) {
    // takeAt only detaches the layout item, so these two owners delete the item and the old widget
    // at the end of the block.
    const std::unique_ptr<QLayoutItem> previous(column->takeAt(0));
    const std::unique_ptr<QWidget> previousContent(previous->widget());
  }
  QWidget* placed = content.get();
  column->insertWidget(0, content.release());
  return placed;
}

std::unique_ptr<QWidget> OstrelFlippedView::takeContent() {
  auto* column = static_cast<QVBoxLayout*>(layout());
  if (column->count() <= 1) return nullptr;
  const std::unique_ptr<QLayoutItem> item(column->takeAt(0));
  std::unique_ptr<QWidget> content(item->widget());
  // Without a parent, the returned pointer is the widget's one owner.
  content->setParent(nullptr);
  return content;
}

}  // namespace ostrel::studio
