#include "studio/app/file_chooser_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>

#include <memory>

#include "studio/views/qt_text.h"

namespace ostrel::studio {
namespace {

// Qt's dialog accepts either files or folders; this one takes an existing
// item of either kind when asked to. A folder is still entered by a double
// click, and chosen by the confirming button.
class FileOrFolderDialog final : public QFileDialog {
 public:
  FileOrFolderDialog(QWidget& parent, bool acceptsFolders) : QFileDialog(&parent), acceptsFolders_(acceptsFolders) {}

  void accept() override {
    const QStringList files = selectedFiles();
    if (acceptsFolders_ && files.size() == 1 && QFileInfo(files.first()).isDir()) return QDialog::accept();
    QFileDialog::accept();
  }

 private:
  const bool acceptsFolders_;
};

QFileDialog::FileMode fileModeFor(const FileChooserRequest& request) {
  if (request.chooseFolders && !request.chooseFiles) return QFileDialog::Directory;
  return QFileDialog::ExistingFile;
}

// The message goes under the list and the buttons, across the whole dialog.
void addMessage(QFileDialog& dialog, const QString& message) {
  auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
  if (grid == nullptr || message.isEmpty()) return;
  auto label = std::make_unique<QLabel>(message);
  label->setObjectName(QStringLiteral("file-chooser-message"));
  label->setWordWrap(true);
  grid->addWidget(label.release(), grid->rowCount(), 0, 1, grid->columnCount());
}

// Runs `chosen` once the dialog has finished, with its first selection when
// it was accepted; the dialog then deletes itself.
void openAndReport(std::unique_ptr<QFileDialog> dialog,
                   std::function<void(std::optional<std::filesystem::path>)> chosen) {
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QFileDialog* shown = dialog.release();
  QObject::connect(shown, &QDialog::finished, shown, [shown, chosen = std::move(chosen)](int result) {
    std::optional<std::filesystem::path> choice;
    const QStringList files = shown->selectedFiles();
    if (result == QDialog::Accepted && !files.isEmpty()) {
      const QByteArray local = QFile::encodeName(files.first());
      choice = std::filesystem::path(std::string(local.constData(), static_cast<std::size_t>(local.size())));
    }
    chosen(std::move(choice));
  });
  shown->open();
}

}  // namespace

void openSaveChooser(QWidget& window, const SaveFileRequest& request,
                     std::function<void(std::optional<std::filesystem::path>)> chosen) {
  auto dialog = std::make_unique<QFileDialog>(&window);
  dialog->setObjectName(QStringLiteral("save-chooser"));
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setOption(QFileDialog::DontConfirmOverwrite);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  const QString suffix = qtText(request.fileSuffix);
  dialog->setNameFilter(QStringLiteral("%1 (*.%2)").arg(suffix.toUpper(), suffix));
  dialog->setDefaultSuffix(suffix);
  dialog->selectFile(qtText(request.proposedName));
  dialog->setWindowTitle(qtText(request.title));
  addMessage(*dialog, qtText(request.message));
  openAndReport(std::move(dialog), std::move(chosen));
}

void openFileChooser(QWidget& window, const FileChooserRequest& request,
                     std::function<void(std::optional<std::filesystem::path>)> chosen) {
  auto dialog = std::make_unique<FileOrFolderDialog>(window, request.chooseFiles && request.chooseFolders);
  dialog->setObjectName(QStringLiteral("file-chooser"));
  // Qt's own dialog on every desktop: the portal's cannot take files and
  // folders in one chooser.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setFileMode(fileModeFor(request));
  dialog->setOption(QFileDialog::ShowDirsOnly, dialog->fileMode() == QFileDialog::Directory);
  dialog->setOption(QFileDialog::ReadOnly, !request.canCreateFolders);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setWindowTitle(qtText(request.title.empty() ? request.prompt : request.title));
  dialog->setLabelText(QFileDialog::Accept, qtText(request.prompt));
  addMessage(*dialog, qtText(request.message));
  // The window owns the dialog, which deletes itself once closed.
  openAndReport(std::move(dialog), std::move(chosen));
}

}  // namespace ostrel::studio
