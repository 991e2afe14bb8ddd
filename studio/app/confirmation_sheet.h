#pragma once

// A question attached to the workspace window: a window-modal message box
// with the question, its explanation and two buttons, the confirming one
// first and the default. Asking never waits for the operator; the answer
// comes through the callback exactly once, true only for the confirming
// button. Escape, the cancelling button, closing the box and the box going
// away with its window all answer false.

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace ostrel::studio {

struct ConfirmationTexts {
  QString message;
  QString informativeText;
  QString confirmButton;
  QString cancelButton;
};

class ConfirmationSheet {
 public:
  // `window` owns the sheet and outlives this object's use of it.
  explicit ConfirmationSheet(QWidget& window) : window_(window) {}

  // Only one question is open at a time: one asked while another is still
  // on screen is answered false at once, before the operator could see it.
  void ask(const ConfirmationTexts& texts, std::function<void(bool confirmed)> answered);
  // The question on screen, if any.
  [[nodiscard]] QMessageBox* current() const { return current_; }

 private:
  QWidget& window_;
  QPointer<QMessageBox> current_;
};

}  // namespace ostrel::studio
