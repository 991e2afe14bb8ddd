#pragma once

// The content of a vertical scroll area whose one child sits at the top when
// it is shorter than the visible area, instead of being stretched or centred.
// The sidebar and the tool panels scroll their content in one.

#include <QWidget>

#include <memory>

namespace ostrel::studio {

class OstrelFlippedView final : public QWidget {
 public:
  OstrelFlippedView();

  // Makes `content` the view's one child, as wide as the view.
  QWidget* setContent(std::unique_ptr<QWidget> content);
  // Hands the child back, leaving the view empty; none when it has none.
  [[nodiscard]] std::unique_ptr<QWidget> takeContent();
};

}  // namespace ostrel::studio
