/*
 * Tests the Qt side of the studio piece by piece: the executor that runs posted work on the main
 * thread, the menu bar built from a table, the dark palette, the control factory and the adapter's
 * window. The executor tests queue work from two threads and then call runUntil, because queued
 * work needs a running event loop. The menu tests work on QAction objects and hand-sent menu
 * signals, so no menu has to open on screen. The last test joins a controller and an adapter,
 * launches them and follows a window close through to the exit code of the event loop.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <map>
#include <string_view>
#include <thread>
#include <vector>

#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "studio/app/application_adapter.h"
#include "studio/app/dark_appearance.h"
#include "studio/app/menu_bar_builder.h"
#include "studio/app/qt_main_executor.h"
#include "studio/views/control_factory.h"
#include "studio/views/workspace_style.h"
#include "tests/studio/support/studio_doubles.h"

namespace ostrel::studio {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAre;

// Runs the event loop until `done` holds, or fails after a generous limit.
void runUntil(const std::function<bool()>& done) {
  // A local loop is polled every millisecond, since the awaited tasks arrive as events and would
  // not run if the thread merely slept or spun.
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(1);
  // The loop is also the timer's context object, so when it goes out of scope the pending
  // ten-second callback is dropped and its captured references are not used after return.
  // ADD_FAILURE does not abort, so a caller goes on to its own checks after a timeout.
  QTimer::singleShot(10000, &loop, [&] {
    ADD_FAILURE() << "the event loop did not get there";
    loop.quit();
  });
  loop.exec();
}

TEST(QtMainExecutor, RunsTasksFirstInFirstOutFromAnyThread) {
  QObject context;
  QtMainExecutor executor(context);
  std::vector<int> order;
  for (int i = 0; i < 50; ++i) {
    // The index is captured by value because the loop variable has moved on by the time the task
    // runs; the vector is captured by reference and must outlive the queue's run.
    executor.post([&, i] {
      order.push_back(i);
      // Posted while running: after everything posted before it.
      if (i == 0) executor.post([&] { order.push_back(1000); });
    });
  }
  // This thread only posts. The tasks touch the vector later, on the main thread, which is why no
  // lock is needed.
  std::thread other([&] {
    for (int i = 50; i < 100; ++i) executor.post([&, i] { order.push_back(i); });
  });
  // Joining before the loop starts means tasks 0 to 99 are all queued before task 0 runs. The
  // nested post therefore lands last, giving 100 + 1 = 101 entries ending in 1000.
  other.join();
  runUntil([&] { return order.size() == 101; });
  std::vector<int> expected;
  for (int i = 0; i < 100; ++i) expected.push_back(i);
  expected.push_back(1000);
  EXPECT_THAT(order, ElementsAreArray(expected));
}

TEST(QtMainExecutor, DelayedTasksRunInTheOrderTheyFallDue) {
  QObject context;
  QtMainExecutor executor(context);
  std::vector<std::string> order;
  // The longer delay is posted first, so a queue that ignored due times would put "late" ahead of
  // "early" and fail below.
  executor.postAfter(0.06, [&] { order.emplace_back("late"); });
  executor.postAfter(0.02, [&] { order.emplace_back("early"); });
  std::thread other([&] { executor.postAfter(0.04, [&] { order.emplace_back("from another thread"); }); });
  other.join();
  executor.post([&] { order.emplace_back("now"); });
  runUntil([&] { return order.size() == 4; });
  // Only what the due times decide is checked: a delay counts from when the
  // main thread takes the task, and a busy machine may take the other
  // thread's task, or reach the loop at all, after earlier delays ran out.
  ASSERT_THAT(order, UnorderedElementsAre("now", "early", "from another thread", "late"));
  // Vector iterators compare by index, so "less than" means "ran before". The assertion above
  // guarantees that each name is present; a missing one would give end() and could satisfy the
  // comparison wrongly.
  const auto position = [&](std::string_view name) { return std::find(order.begin(), order.end(), name); };
  EXPECT_LT(position("early"), position("late"));
  EXPECT_LT(position("early"), position("from another thread"));
}

TEST(MenuBar, IsBuiltFromTheTableWithCtrlAndAltShortcuts) {
  QMenuBar bar;
  std::vector<std::pair<MenuAction, int>> chosen;
  buildMenuBar(bar, mainMenuTable(), [&](MenuAction action, int tag) { chosen.emplace_back(action, tag); });
  std::vector<QString> titles;
  // Keyed by title, so actions with equal text collapse into one entry: the 22 below counts
  // distinct titles, not actions.
  std::map<QString, QAction*> items;
  for (QAction* menuAction : bar.actions()) {
    titles.push_back(menuAction->text());
    for (QAction* item : menuAction->menu()->actions()) items[item->text()] = item;
  }
  EXPECT_THAT(titles, ElementsAre("Ostrel Studio", "File", "View"));
  ASSERT_EQ(items.size(), 22U);
  const std::pair<const char*, const char*> shortcuts[] = {
      {"Settings…", "Ctrl+,"},
      {"Quit Ostrel Studio", "Ctrl+Q"},
      {"About Ostrel Studio", ""},
      {"Export JPEG Image…", "Ctrl+E"},
      {"Export TIFF Image…", ""},
      {"Zoom In", "Ctrl++"},
      {"Zoom Out", "Ctrl+-"},
      {"Rotate Display 90°", "Ctrl+]"},
      {"Fit Image", "Ctrl+0"},
      {"Minimize", "Ctrl+M"},
      {"Compact Capture Mode", "Ctrl+Alt+M"},
      {"Reveal Capture in File Manager", ""},
  };
  for (const auto& [title, shortcut] : shortcuts) {
    // The presence check has to come first, as operator[] on a map inserts a null pointer for an
    // unknown title and the next line would dereference it.
    ASSERT_TRUE(items.count(QString::fromUtf8(title))) << title;
    // PortableText gives the same spelling on every platform and in every language. An empty
    // string stands for an item without a shortcut.
    EXPECT_EQ(items[QString::fromUtf8(title)]->shortcut().toString(QKeySequence::PortableText), shortcut) << title;
  }
  // Triggering hands the callback both action and tag; the PNG item reports ExportDisplayImage
  // with tag 2, while Quit has tag 0.
  items[QString::fromUtf8("Export PNG Image…")]->trigger();
  items["Quit Ostrel Studio"]->trigger();
  EXPECT_THAT(chosen, ElementsAre(std::pair{MenuAction::ExportDisplayImage, 2}, std::pair{MenuAction::Terminate, 0}));
}

TEST(MainMenuBar, AnOpenMenuShowsWhichItemsAreEnabledNowAndShortcutsStillReachTheReceiver) {
  QMenuBar bar;
  bool exportAllowed = false;
  // The first predicate turns down RevealCapture whatever the state. The second reads
  // exportAllowed by reference, so flipping the flag below changes its answer without rebuilding
  // the menu.
  buildMenuBar(
      bar, mainMenuTable(), [](MenuAction, int) {},
      [](MenuAction action) { return action != MenuAction::RevealCapture; },
      [&](MenuAction action) { return action != MenuAction::ExportDisplayImage || exportAllowed; });
  QMenu* file = nullptr;
  for (QAction* menuAction : bar.actions()) {
    if (menuAction->text() == "File") file = menuAction->menu();
  }
  ASSERT_NE(file, nullptr);
  const auto enabledItems = [&] {
    std::vector<QString> enabled;
    for (const QAction* item : file->actions()) {
      if (item->isEnabled()) enabled.push_back(item->text());
    }
    return enabled;
  };
  const QString exports[] = {QString::fromUtf8("Export JPEG Image…"), QString::fromUtf8("Export TIFF Image…"),
                             QString::fromUtf8("Export PNG Image…")};
  const QString open = QString::fromUtf8("Open Saved Capture…");
  const QString download = QString::fromUtf8("Download Last Image from Sensor…");

  // Sending the signal by hand runs the same refresh as a real opening, without popping up a menu.
  emit file->aboutToShow();
  EXPECT_THAT(enabledItems(), ElementsAre(open, download));
  // Closed, every item that acts takes its shortcut again; the receiver
  // decides whether it does anything.
  emit file->aboutToHide();
  EXPECT_THAT(enabledItems(), ElementsAre(open, download, exports[0], exports[1], exports[2]));
  exportAllowed = true;
  emit file->aboutToShow();
  EXPECT_THAT(enabledItems(), ElementsAre(open, download, exports[0], exports[1], exports[2]));
  exportAllowed = false;
  // Sent again with no aboutToHide between: the enabled state is worked out afresh at each
  // opening, not toggled.
  emit file->aboutToShow();
  EXPECT_THAT(enabledItems(), ElementsAre(open, download));
}

TEST(DarkAppearance, TheWindowIsDarkWhateverTheDesktopTheme) {
  // Starting from a light palette shows that the dark colours come from applyDarkAppearance and
  // not from the machine's theme.
  QApplication::setPalette(QPalette(Qt::white));  // a light desktop
  applyDarkAppearance(*qApp);
  EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
  EXPECT_EQ(QApplication::palette().color(QPalette::Window).rgb(), qRgb(17, 19, 22));
  EXPECT_EQ(QApplication::palette().color(QPalette::Highlight).rgb(), qRgb(89, 176, 255));

  QObject mainContext;
  QtMainExecutor executor(mainContext);
  ApplicationAdapter adapter(executor);
  adapter.buildWorkspaceWindow();
  adapter.window().resize(320, 200);
  // grab() renders the window without showing it. The sample point is taken from the image's own
  // size, since a scaled screen yields more pixels than 320 by 200.
  const QImage pixels = adapter.window().grab().toImage();
  ASSERT_FALSE(pixels.isNull());
  // The middle of the window is the empty canvas in its own dark background.
  EXPECT_EQ(pixels.pixel(pixels.width() / 2, pixels.height() / 2), qRgb(11, 13, 15));
}

TEST(ControlFactory, AButtonCarriesItsTitleFontAndAction) {
  int clicks = 0;
  const std::unique_ptr<QPushButton> button = makeButton("Open…", "document-open", [&clicks] { ++clicks; });
  EXPECT_EQ(button->text(), "Open…");
  EXPECT_EQ(button->accessibleName(), "Open…");
  EXPECT_EQ(button->font().pointSizeF(), workspaceFont(kButtonFontPointSize, QFont::Medium).pointSizeF());
  EXPECT_EQ(button->font().weight(), QFont::Medium);
  button->click();
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(makeButton("Plain", "", [] {})->icon().isNull());

  QMenu menu;
  // Adding 10 here and 1 in the button keeps the two callbacks apart in one counter: 1 + 10 = 11
  // only if each ran once.
  QAction* item = addMenuItem(
      menu, "Fit Image", [&clicks] { clicks += 10; }, QKeySequence("Ctrl+0"));
  item->trigger();
  EXPECT_EQ(clicks, 11);
  EXPECT_EQ(menu.actions().size(), 1);
}

TEST(ApplicationAdapter, ClosingTheWindowAsksTheControllerToQuit) {
  testing::ManualStudioClock clock;
  testing::ManualExecutor executor(clock);
  ApplicationAdapter adapter(executor);
  std::shared_ptr<OstrelStudioController> controller = OstrelStudioController::create(
      ControllerServices{executor, clock, adapter, systemLog(), nullptr, ApplicationFacts{}, nullptr});
  adapter.attach(controller);
  controller->applicationDidFinishLaunching();
  EXPECT_TRUE(adapter.window().isVisible());
  EXPECT_EQ(adapter.window().windowTitle(), "Ostrel Studio");
  ASSERT_NE(adapter.window().menuBar(), nullptr);
  EXPECT_EQ(adapter.window().menuBar()->actions().size(), 3);

  // Without a journal the controller answers at once: the window lets the
  // close through and the application is told to leave its event loop.
  QEventLoop loop;
  int status = -1;
  // Closing is queued with a zero timer because an exit requested before exec() starts would be
  // lost. Quitting a Qt application also ends nested loops on its thread with the same code, so 0
  // means quit and 99 means the time limit.
  QTimer::singleShot(0, &loop, [&] { adapter.window().close(); });
  QTimer::singleShot(10000, &loop, [&] { loop.exit(99); });
  status = loop.exec();
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace ostrel::studio
