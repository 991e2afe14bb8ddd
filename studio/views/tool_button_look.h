#pragma once

// The look of a tool button, put on an existing push button: a flat rounded
// face with a small icon and its title centred side by side. The button keeps
// its title, icon, action, state and enabling; only its drawing changes.

#include <QObject>
#include <QPushButton>

#include "studio/views/button_painting.h"

namespace ostrel::studio {

class OstrelToolButtonLook final : public QObject {
 public:
  // The look `button` wears, put on it first when it has none; the button
  // owns it.
  static OstrelToolButtonLook& install(QPushButton& button);

  // Draws `button` from now on, as the button's child.
  explicit OstrelToolButtonLook(QPushButton& button);

  void setFace(const ButtonFace& face);
  [[nodiscard]] const ButtonFace& face() const { return face_; }

  // The look `button` wears, if any.
  [[nodiscard]] static OstrelToolButtonLook* of(const QPushButton& button);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void paint(QPushButton& button) const;

  ButtonFace face_;
};

}  // namespace ostrel::studio
