#pragma once

// A large square button of the tool shelf: its icon over a one-line title,
// the pair centred. Its layout rectangle is its frame, with no margins, so
// the shelf's rows line its buttons up edge to edge.

#include <QAbstractButton>

#include "studio/views/button_painting.h"

namespace ostrel::studio {

class OstrelShelfButton final : public QAbstractButton {
 public:
  OstrelShelfButton();

  void setFace(const ButtonFace& face);
  [[nodiscard]] const ButtonFace& face() const { return face_; }

  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ButtonFace face_;
};

}  // namespace ostrel::studio
