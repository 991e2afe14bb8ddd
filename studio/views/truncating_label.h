#pragma once

// A one-line label that ends its text with an ellipsis when the space it is
// given is narrower than the text, instead of widening its layout.

#include <QLabel>
#include <QString>

namespace ostrel::studio {

class TruncatingLabel final : public QLabel {
 public:
  explicit TruncatingLabel(const QString& text = {});

  [[nodiscard]] QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ostrel::studio
