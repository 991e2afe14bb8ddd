#pragma once

// Warnings attached to the workspace window: a window-modal message box with
// the message, its detail as informative text and one "OK" button. Showing
// one never waits for the operator. A warning that comes while another is
// open waits until that one is dismissed, so none hides another.

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <deque>
#include <utility>

namespace ostrel::studio {

class WarningSheets {
 public:
  // `window` owns the sheets and outlives this object's use of it.
  explicit WarningSheets(QWidget& window) : window_(window) {}

  void show(QString message, QString detail);
  // The sheet on screen, if any.
  [[nodiscard]] QMessageBox* current() const { return current_; }

 private:
  void showNext();

  QWidget& window_;
  QPointer<QMessageBox> current_;
  std::deque<std::pair<QString, QString>> waiting_;
};

}  // namespace ostrel::studio
