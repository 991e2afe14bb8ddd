// The workspace window's part in the operator's decisions: the capture
// footer with its download and capture-folder buttons, the confirmation
// sheet, the Capture details texts, and the close and quit that the
// controller may put off or refuse. Screenshots of the footer and of the
// download's question are kept as artefacts of the run.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/private_storage.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "studio/app/application_adapter.h"
#include "studio/app/dark_appearance.h"
#include "studio/app/qt_main_executor.h"
#include "studio/controller/stored_download_text.h"
#include "studio/journal/application_journal.h"
#include "studio/workspace/workspace_layout.h"
#include "tests/studio/app/shown_workspace.h"
#include "tests/studio/control/docked_snapshot.h"
#include "tests/studio/control/given_capture_state.h"
#include "tests/studio/support/journal_reading.h"
#include "tests/studio/support/studio_doubles.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio {
namespace {

namespace text = stored_download_text;

// Long enough for any event loop these tests run to have ended by itself.
constexpr int kEventLoopDeadlineMilliseconds = 20'000;
// Must differ from 0, the result the close test expects from the loop, so that a run cut off at
// the deadline can't pass for an ordinary end.
constexpr int kDeadlineExitCode = 99;

// The length goes along explicitly because a string_view need not end in a null byte. It counts
// bytes, not characters, which is what fromUtf8 expects.
QString qt(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// A failed ASSERT_TRUE returns from this helper alone; the calling test is marked as failed but
// carries on with its next statement. mkpath also succeeds when the folder already exists, so
// repeated runs overwrite their earlier pictures.
void saveScreenshot(QWidget& view, const QString& name) {
  const QDir folder(OSTREL_WORKSPACE_ARTIFACTS_DIR);
  ASSERT_TRUE(folder.mkpath("."));
  EXPECT_TRUE(view.grab().save(folder.filePath(name))) << name.toStdString();
}

// Runs the application's event loop until something ends it; a loop still
// running at the deadline ends with kDeadlineExitCode.
int runApplicationLoop() {
  // The timer lives on the stack, so it dies with this call: a loop that ends early leaves no
  // deadline behind to cut short a later one.
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(kDeadlineExitCode); });
  deadline.start(kEventLoopDeadlineMilliseconds);
  return QApplication::exec();
}

// The shown workspace, asked questions.
class WorkspaceQuestions : public testing::ShownWorkspace {
 protected:
  // Asks a question whose answers are collected in `answers`.
  void ask(std::vector<bool>& answers) {
    // The callback holds a reference to the caller's vector, so the vector has to outlive the
    // question, not just this call.
    adapter_.askForConfirmation(
        ConfirmationRequest{"Replace the sensor profile?", "The old one is kept.", "Replace", "Keep"},
        [&answers](bool confirmed) { answers.push_back(confirmed); });
    QApplication::processEvents();
  }
};

// The two rows have opposite enabled flags and run one after the other on the same window, so the
// second also shows that a footer already filled in is fully overwritten, from enabled to disabled
// and from a short folder name to a long one.
TEST_F(WorkspaceQuestions, TheFooterShowsWhatItIsToldAndKeepsItsWidthForALongFolderName) {
  struct Row {
    const char* name;
    CaptureFooter footer;
    const char* screenshot;
  };
  const std::vector<Row> rows = {
      {"a download on offer",
       CaptureFooter{true, std::string(text::kHintAvailable), std::string(text::kDownloadToolTip), "Captures",
                     "Choose capture destination folder", "Capture folder: /home/operator/Captures\nClick to change.",
                     true},
       "capture-footer-download-offered.png"},
      {"a download running, with a long folder name",
       CaptureFooter{false, std::string(text::kHintActive), std::string(text::kDownloadToolTip),
                     "Exports for the second treatment room, spring term", "Choose capture destination folder",
                     "Capture folder: /srv/Exports for the second treatment room, spring term\nClick to change.",
                     false},
       "capture-footer-download-running.png"},
  };
  QWidget* footer = adapter_.window().findChild<QWidget*>("capture-footer");
  ASSERT_NE(footer, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    adapter_.showCaptureFooter(row.footer);
    // Qt recomputes layouts through posted events. Without this pass the geometry read below could
    // still be that of the previous texts.
    QApplication::processEvents();

    const QPushButton& download = *widgets().downloadLastImageButton;
    EXPECT_EQ(download.isEnabled(), row.footer.downloadEnabled);
    EXPECT_EQ(download.toolTip(), qt(row.footer.downloadToolTip));
    // The button keeps its own title and accessibility label.
    EXPECT_EQ(download.text(), "Download Last Image");
    EXPECT_EQ(download.accessibleName(), "Download Last Image from Sensor");
    EXPECT_EQ(widgets().downloadLastImageHint->text(), qt(row.footer.downloadHint));

    const QPushButton& folder = *widgets().destinationFolderButton;
    EXPECT_EQ(folder.text(), qt(row.footer.destinationTitle));
    EXPECT_EQ(folder.accessibleName(), qt(row.footer.destinationAccessibilityLabel));
    EXPECT_EQ(folder.toolTip(), qt(row.footer.destinationToolTip));
    EXPECT_EQ(folder.isEnabled(), row.footer.destinationEnabled);
    // The sidebar keeps its width and the folder button stays inside it.
    EXPECT_EQ(footer->width(), kSidebarWidth);
    // geometry() is in the coordinates of the button's parent, and QRect::right() is left + width
    // - 1: a button at x 0 that is 200 wide gives 199.
    EXPECT_LE(folder.geometry().right(), footer->width());
    // Equal widths show that the long folder name hasn't stretched its button beyond the one next
    // to it in the footer.
    EXPECT_EQ(folder.width(), download.width());
    saveScreenshot(*footer, row.screenshot);
  }
}

// Each row asks a fresh question on the same adapter, so the table also shows that a new sheet can
// open after the previous one ended in any of these ways, including being deleted from outside.
TEST_F(WorkspaceQuestions, AConfirmationIsAWindowModalSheetAnsweredOnceHoweverItEnds) {
  struct Row {
    const char* name;
    std::function<void(QMessageBox&)> end;
    bool confirmed;
  };
  const auto press = [](const char* button) {
    // The lambda keeps just the pointer, which stays valid because the callers pass string
    // literals.
    return [button](QMessageBox& sheet) { sheet.findChild<QPushButton*>(button)->click(); };
  };
  const auto key = [](Qt::Key pressed) {
    return [pressed](QMessageBox& sheet) {
      // sendEvent delivers before it returns and takes no ownership, so the event may live on the
      // stack; postEvent would need one from the heap. It goes to the sheet itself, not to a
      // focused button, so the dialog's own handling of Return and Escape is what gets tested.
      QKeyEvent event(QEvent::KeyPress, pressed, Qt::NoModifier);
      QApplication::sendEvent(&sheet, &event);
    };
  };
  const std::vector<Row> rows = {
      {"the confirming button", press("confirm-button"), true},
      {"the cancelling button", press("cancel-button"), false},
      {"Return, which presses the confirming button", key(Qt::Key_Return), true},
      {"Escape", key(Qt::Key_Escape), false},
      {"closed by the window manager", [](QMessageBox& sheet) { sheet.close(); }, false},
      {"gone with its window", [](QMessageBox& sheet) { delete &sheet; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<bool> answers;
    ask(answers);
    // This pointer may dangle once row.end has run, as one row deletes the sheet outright.
    // Everything read through it therefore comes before that call.
    QMessageBox* sheet = adapter_.confirmationSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &adapter_.window());
    EXPECT_EQ(sheet->text(), "Replace the sensor profile?");
    EXPECT_EQ(sheet->informativeText(), "The old one is kept.");
    // The confirming button comes first.
    ASSERT_EQ(sheet->buttons().size(), 2);
    EXPECT_EQ(sheet->buttons().at(0)->text(), "Replace");
    EXPECT_EQ(sheet->buttons().at(1)->text(), "Keep");
    // The question doesn't block: askForConfirmation has returned while the sheet is still open,
    // and no answer has been given yet.
    EXPECT_TRUE(answers.empty());

    row.end(*sheet);
    QApplication::processEvents();
    // processEvents called outside a running event loop leaves DeferredDelete events waiting. They
    // are sent by name here, so that a sheet released with deleteLater is really gone before the
    // search for leftover children below.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The braces make a vector with one element holding the expected answer; parentheses would
    // make row.confirmed a size. Comparing whole vectors also catches a second call: a close
    // reported twice would give {false, false} and fail.
    EXPECT_EQ(answers, std::vector<bool>{row.confirmed});
    // The adapter must drop its pointer even when the sheet was deleted behind its back, otherwise
    // the next row would meet a stale one.
    EXPECT_EQ(adapter_.confirmationSheet(), nullptr);
    EXPECT_TRUE(adapter_.window().findChildren<QMessageBox*>("confirmation-sheet").isEmpty());
  }
}

// The answers arrive in the opposite order to the questions: second becomes {false} while the
// first sheet is still open, and first becomes {true} after the click.
TEST_F(WorkspaceQuestions, ASecondQuestionWhileOneIsOpenIsCancelledAndTheFirstStillAnswers) {
  std::vector<bool> first;
  std::vector<bool> second;
  ask(first);
  QMessageBox* sheet = adapter_.confirmationSheet();
  ASSERT_NE(sheet, nullptr);
  ask(second);
  EXPECT_EQ(second, std::vector<bool>{false});
  // The same pointer, together with a count of one, shows that the open sheet was neither replaced
  // nor joined by another.
  EXPECT_EQ(adapter_.confirmationSheet(), sheet);
  EXPECT_EQ(adapter_.window().findChildren<QMessageBox*>("confirmation-sheet").size(), 1);

  sheet->findChild<QPushButton*>("confirm-button")->click();
  QApplication::processEvents();
  EXPECT_EQ(first, std::vector<bool>{true});
  // Checked again after the click, so that the first question's confirmation can't have reached
  // the second callback as well.
  EXPECT_EQ(second, std::vector<bool>{false});
}

// The adapter is built but never attached to a controller or launched. The answer is expected
// without processing events or stepping the executor, so the callback has to run inside
// askForConfirmation itself.
TEST(WorkspaceQuestionsBeforeTheWindow, AQuestionCountsAsCancelled) {
  testing::ManualStudioClock clock;
  testing::ManualExecutor executor(clock);
  ApplicationAdapter adapter(executor);
  std::vector<bool> answers;
  adapter.askForConfirmation(ConfirmationRequest{"Download?", "", "Download", "Cancel"},
                             [&answers](bool confirmed) { answers.push_back(confirmed); });
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(adapter.confirmationSheet(), nullptr);
}

TEST_F(WorkspaceQuestions, TheCaptureDetailsTextsGoToTheirLabels) {
  // A window built for saved-image review starts with the review texts.
  EXPECT_EQ(widgets().captureTitle->text(), "Saved-image review");
  EXPECT_EQ(widgets().captureDetail->text(),
            "Offline review only. Reopen Studio normally for automatic dock and pickup capture.");
  EXPECT_EQ(widgets().captureSteps->text(), QString::fromUtf8("Dock → Connect → Sensor ready → Receive"));

  // All four texts are set, and differ from one another, before any is checked. A text sent to the
  // wrong label, or one setter overwriting another's result, therefore shows up below.
  adapter_.setCaptureDetailsText(CaptureDetailsText::Title, "Retrieving stored image");
  adapter_.setCaptureDetailsText(CaptureDetailsText::TitleToolTip, "Keep the sensor docked.");
  adapter_.setCaptureDetailsText(CaptureDetailsText::Detail, "Stored image data is arriving over USB.");
  adapter_.setCaptureDetailsText(CaptureDetailsText::Steps, "Dock ✓   Connect ✓   Receive •");
  EXPECT_EQ(widgets().captureTitle->text(), "Retrieving stored image");
  EXPECT_EQ(widgets().captureTitle->toolTip(), "Keep the sensor docked.");
  EXPECT_EQ(widgets().captureDetail->text(), "Stored image data is arriving over USB.");
  EXPECT_EQ(widgets().captureSteps->text(), QString::fromUtf8("Dock ✓   Connect ✓   Receive •"));
  // The tooltip is the title's own: the title's text stays.
  adapter_.setCaptureDetailsText(CaptureDetailsText::TitleToolTip, "");
  EXPECT_EQ(widgets().captureTitle->text(), "Retrieving stored image");
  EXPECT_TRUE(widgets().captureTitle->toolTip().isEmpty());
}

// The real controller behind the adapter, launched for saved-image review
// and then switched to automatic capture with the sensor docked, so that the
// download is on offer.
class FooterWithController : public ::testing::Test {
 protected:
  // The order matters: the adapter is attached before the launch, and the state is altered after
  // it, so that the launch for saved-image review can't undo the docked, automatic setting.
  void SetUp() override {
    applyDarkAppearance(*qApp);
    adapter_.attach(controller_);
    controller_->applicationDidFinishLaunching();
    QApplication::processEvents();
    ControllerState& state = controller_->mutableState();
    testing::givenAutomaticAcquisition(state);
    testing::givenDocked(state, testing::dockedSnapshot());
    // The lines above write straight into the controller's state, so the footer is brought up to
    // date by an explicit call before a test looks at the buttons.
    controller_->refreshCaptureFooter();
  }

  const WorkspaceWidgets& widgets() const { return adapter_.workspace(); }

  // Members are initialised in the order declared, and each of the later ones takes references to
  // earlier ones: the executor needs the clock, the adapter the executor, and the controller all
  // three. Reordering them would pass on objects not yet built.
  testing::ManualStudioClock clock_;
  testing::ManualExecutor executor_{clock_};
  ApplicationAdapter adapter_{executor_};
  std::shared_ptr<OstrelStudioController> controller_ = OstrelStudioController::create(
      ControllerServices{executor_, clock_, adapter_, systemLog(), nullptr, ApplicationFacts{}, nullptr});
};

// Follows a click from the footer button through the controller to the adapter's sheet. The
// wording is compared with the shared text constants, so this checks that the controller's
// question arrives unaltered, with the confirming button first.
TEST_F(FooterWithController, TheDownloadButtonAsksTheControllersQuestionAndCancellingChangesNothing) {
  QPushButton& download = *widgets().downloadLastImageButton;
  EXPECT_TRUE(download.isEnabled());
  EXPECT_EQ(widgets().downloadLastImageHint->text(), qt(text::kHintAvailable));

  download.click();
  QApplication::processEvents();
  QMessageBox* sheet = adapter_.confirmationSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->text(), qt(text::kConfirmMessage));
  EXPECT_EQ(sheet->informativeText(), qt(text::kConfirmInformative));
  ASSERT_EQ(sheet->buttons().size(), 2);
  EXPECT_EQ(sheet->buttons().at(0)->text(), qt(text::kConfirmButton));
  EXPECT_EQ(sheet->buttons().at(1)->text(), qt(text::kCancelButton));
  // Taken while the sheet is still open, since the click on the cancelling button below ends it.
  saveScreenshot(*sheet, "download-confirmation.png");

  sheet->findChild<QPushButton*>("cancel-button")->click();
  QApplication::processEvents();
  EXPECT_EQ(adapter_.confirmationSheet(), nullptr);
  // Read after the cancelling, so it shows what the controller was left with: no identity key and
  // none of the three flags set, since a single true one would fail the check. The button staying
  // enabled means the download is still on offer.
  const StoredDownloadState& stored = controller_->state().storedDownload;
  EXPECT_TRUE(stored.storedDownloadIdentityKey.empty());
  EXPECT_FALSE(stored.storedDownloadPending || stored.storedDownloadActive || stored.storedDownloadAwaitingRedock);
  EXPECT_TRUE(download.isEnabled());
}

TEST_F(FooterWithController, TheCaptureFolderButtonLetsTheOperatorChooseAFolder) {
  const QPushButton& folder = *widgets().destinationFolderButton;
  EXPECT_TRUE(folder.isEnabled());
  EXPECT_EQ(folder.accessibleName(), qt(text::kDestinationAccessibilityLabel));

  // Clicked through widgets() because the reference above is const and click() is not.
  widgets().destinationFolderButton->click();
  QApplication::processEvents();
  // The click has returned with the chooser still open, so it is looked up by object name among
  // the window's children. Rejecting it below closes it with no folder chosen.
  auto* chooser = adapter_.window().findChild<QFileDialog*>("file-chooser");
  ASSERT_NE(chooser, nullptr);
  EXPECT_TRUE(chooser->isVisible());
  EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
  chooser->reject();
  QApplication::processEvents();
}

// Closing the window with nothing in flight ends the application; with a
// journal, only once the journal has finished, the window having gone at once.
TEST(ClosingTheWindow, TheWindowGoesAtOnceAndTheApplicationEndsOnceTheJournalHasFinished) {
  applyDarkAppearance(*qApp);
  ostrel::testing::TemporaryFolder data;
  auto storage = std::make_shared<PrivateStorageRoot>(PrivateStorageEnvironment{data.path().string(), std::nullopt});
  // Declared before the controller and filled by the factory lambda, which captures by reference.
  // The test keeps its own handle because it needs the launch identifier afterwards to find the
  // journal on disk.
  std::shared_ptr<OstrelApplicationJournal> journal;
  QObject mainContext;
  // A Qt executor instead of the manual one used elsewhere: the end of the application waits for
  // the journal, and its completion has to be delivered by the event loop run below, with nobody
  // stepping a queue. The context object is declared first so that it outlives the executor.
  QtMainExecutor executor(mainContext);
  testing::ManualStudioClock clock;
  ApplicationAdapter adapter(executor);
  const std::shared_ptr<OstrelStudioController> controller = OstrelStudioController::create(ControllerServices{
      executor, clock, adapter, systemLog(),
      [&] {
        journal = std::make_shared<OstrelApplicationJournal>(storage, std::filesystem::path(kDiagnosticsFolderName));
        return journal;
      },
      ApplicationFacts{}, nullptr});
  adapter.attach(controller);
  controller->applicationDidFinishLaunching();
  QApplication::processEvents();
  ASSERT_NE(journal, nullptr);
  ASSERT_TRUE(adapter.window().isVisible());

  bool hiddenBeforeTheEnd = false;
  // Queued with no delay so that the click happens inside the running loop. A quit requested
  // before exec() starts has no effect, and the loop would then run on to its deadline.
  QTimer::singleShot(0, [&] {
    adapter.workspace().closeButton->click();
    // Read in the same callback as the click, before control returns to the loop, so it proves
    // that the window hides at once and not just by the time the application ends.
    hiddenBeforeTheEnd = adapter.window().isHidden();
  });
  // Zero is the ordinary end; the deadline would give 99.
  EXPECT_EQ(runApplicationLoop(), 0);
  EXPECT_TRUE(hiddenBeforeTheEnd);
  const std::vector<std::string> events =
      testing::eventNames(testing::journalRecords(data.path() / "Ostrel Studio" / kDiagnosticsFolderName /
                                                  journal->launchIdentifier() / kApplicationJournalFileName));
  // Has to stop the test when it fails: size() is unsigned, so with one event size() - 2 would
  // wrap round to a huge index. With five events, the checks below read indices 3 and 4.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.at(events.size() - 2), "application_terminating");
  EXPECT_EQ(events.back(), "journal_finished");
}

TEST(ClosingTheWindow, AQuitRefusedAfterTheWindowWentBringsTheWindowBack) {
  applyDarkAppearance(*qApp);
  ostrel::testing::TemporaryFolder data;
  auto storage = std::make_shared<PrivateStorageRoot>(PrivateStorageEnvironment{data.path().string(), std::nullopt});
  testing::ManualStudioClock clock;
  // The journal's flush answers through this queue, which the test never
  // runs: the quit stays put off until the refusal.
  testing::ManualExecutor executor(clock);
  ApplicationAdapter adapter(executor);
  const std::shared_ptr<OstrelStudioController> controller = OstrelStudioController::create(ControllerServices{
      executor, clock, adapter, systemLog(),
      [&] {
        // No handle is kept here, unlike in the test above, since this one never reads the journal
        // back.
        return std::make_shared<OstrelApplicationJournal>(storage, std::filesystem::path(kDiagnosticsFolderName));
      },
      ApplicationFacts{}, nullptr});
  adapter.attach(controller);
  controller->applicationDidFinishLaunching();
  QApplication::processEvents();

  // A refusal with the window on screen leaves it as it is.
  adapter.window().showMinimized();
  adapter.refuseTermination();
  // A minimised window still counts as visible to Qt, so it is not one that went with the quit and
  // must not be restored.
  EXPECT_TRUE(adapter.window().isMinimized());

  adapter.closeWorkspaceWindow();
  // Checked without processing events: the hiding is done by the time closeWorkspaceWindow
  // returns, while the pending flag below shows that the quit itself is still waiting.
  EXPECT_TRUE(adapter.window().isHidden());
  EXPECT_TRUE(controller->state().diagnostics.diagnosticTerminationPending);
  adapter.refuseTermination();
  EXPECT_TRUE(adapter.window().isVisible());
}

}  // namespace
}  // namespace ostrel::studio
