/*
 * Turns each close event into a callback until allowClose() has been called.
 */
#include "studio/app/studio_window.h"

namespace ostrel::studio {

void StudioWindow::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
    return;
  }
  event->ignore();
  closeRequested_();
}

}  // namespace ostrel::studio
