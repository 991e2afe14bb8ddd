#pragma once

// The content view of a tool panel. After every layout pass of its children
// it calls `contentLayoutChanged`, so that the panel can fit its height to
// what its content now needs.

#include <QWidget>

#include <functional>

namespace ostrel::studio {

class OstrelToolContentView final : public QWidget {
 public:
  OstrelToolContentView() = default;

  [[nodiscard]] const std::function<void()>& contentLayoutChanged() const { return contentLayoutChanged_; }
  // Empty: the view lays out like a plain one.
  void setContentLayoutChanged(std::function<void()> handler) { contentLayoutChanged_ = std::move(handler); }

 protected:
  bool event(QEvent* event) override;

 private:
  std::function<void()> contentLayoutChanged_;
};

}  // namespace ostrel::studio
