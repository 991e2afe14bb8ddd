/*
 * Queues warnings and shows them one at a time: a sheet's finished signal clears `current_` and
 * opens the next one waiting.
 */
#include "studio/app/warning_sheets.h"

#include <memory>

namespace ostrel::studio {

void WarningSheets::show(QString message, QString detail) {
  waiting_.emplace_back(std::move(message), std::move(detail));
  if (!current_) showNext();
}

void WarningSheets::showNext() {
  if (waiting_.empty()) return;
  auto [message, detail] = std::move(waiting_.front());
  waiting_.pop_front();
  auto sheet =
      std::make_unique<QMessageBox>(QMessageBox::Warning, window_.windowTitle(), message, QMessageBox::Ok, &window_);
  sheet->setObjectName(QStringLiteral("warning-sheet"));
  sheet->setInformativeText(detail);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  // The window owns the sheet, which deletes itself once dismissed.
  QMessageBox* shown = sheet.release();
  current_ = shown;
  QObject::connect(shown, &QDialog::finished, shown, [this] {
    // Cleared by hand because the dismissed sheet still exists here; with an empty queue, show()
    // would otherwise take it for an open one and leave a new warning waiting.
    current_ = nullptr;
    showNext();
  });
  shown->open();
}

}  // namespace ostrel::studio
