#pragma once

// The content view of a tool panel. After every layout pass of its children
// it calls `contentLayoutChanged`, so that the panel can fit its height to
// what its content now needs. Content inside a scroll area lays out on its
// own, out of the view's sight: the view watches it too once told to.

#include <QWidget>

#include <functional>

namespace ostrel::studio {

class OstrelToolContentView final : public QWidget {
 public:
  OstrelToolContentView() = default;

  [[nodiscard]] const std::function<void()>& contentLayoutChanged() const { return contentLayoutChanged_; }
  // Empty: the view lays out like a plain one.
  void setContentLayoutChanged(std::function<void()> handler) { contentLayoutChanged_ = std::move(handler); }
  // Reports the layout passes of `content` and of every view inside it that
  // has a layout of its own, so that a label gaining lines deep inside is
  // seen as well.
  void watchLayoutOf(QWidget& content);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> contentLayoutChanged_;
};

}  // namespace ostrel::studio
