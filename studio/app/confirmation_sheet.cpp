#include "studio/app/confirmation_sheet.h"

#include <QApplication>
#include <QPushButton>

#include <memory>

namespace ostrel::studio {
namespace {

constexpr int kIconSide = 64;

// Runs the callback on its first call only, so that the box's finishing and
// its destruction cannot both answer.
class OnceAnswer {
 public:
  explicit OnceAnswer(std::function<void(bool)> answered) : answered_(std::move(answered)) {}

  void operator()(bool confirmed) {
    if (!answered_) return;
    const std::function<void(bool)> answer = std::move(answered_);
    answered_ = nullptr;
    answer(confirmed);
  }

 private:
  std::function<void(bool)> answered_;
};

}  // namespace

void ConfirmationSheet::ask(const ConfirmationTexts& texts, std::function<void(bool confirmed)> answered) {
  if (current_) return answered(false);
  auto sheet = std::make_unique<QMessageBox>(QMessageBox::NoIcon, window_.windowTitle(), texts.message,
                                             QMessageBox::NoButton, &window_);
  sheet->setObjectName(QStringLiteral("confirmation-sheet"));
  // The application's own picture, as a question from the studio itself.
  const QIcon icon = QApplication::windowIcon();
  if (!icon.isNull()) sheet->setIconPixmap(icon.pixmap(kIconSide, kIconSide));
  sheet->setInformativeText(texts.informativeText);
  QPushButton* confirm = sheet->addButton(texts.confirmButton, QMessageBox::AcceptRole);
  confirm->setObjectName(QStringLiteral("confirm-button"));
  QPushButton* cancel = sheet->addButton(texts.cancelButton, QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancel-button"));
  sheet->setDefaultButton(confirm);
  sheet->setEscapeButton(cancel);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose);

  // The window owns the sheet, which deletes itself once answered.
  QMessageBox* shown = sheet.release();
  current_ = shown;
  auto answer = std::make_shared<OnceAnswer>(std::move(answered));
  QObject::connect(shown, &QDialog::finished, shown, [this, shown, confirm, answer] {
    current_ = nullptr;
    (*answer)(shown->clickedButton() == confirm);
  });
  QObject::connect(shown, &QObject::destroyed, [answer] { (*answer)(false); });
  shown->open();
}

}  // namespace ostrel::studio
