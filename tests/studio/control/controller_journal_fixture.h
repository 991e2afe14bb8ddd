/*
 * Builds a controller on test doubles and launches it before each test, so that its work waits on
 * a manual executor and its records go into a real journal. The factory lambda fills journal_ when
 * the controller calls it, and runRecords later reads that same journal.
 */
#pragma once

// A launched controller with a journal in a private temporary data folder, a
// manual main queue and a recording presenter.

#include <filesystem>
#include <memory>
#include <vector>

#include "common/json.h"
#include "studio/controller/studio_controller.h"
#include "studio/journal/application_journal.h"
#include "tests/studio/control/journal_test_fixture.h"

namespace ostrel::studio::testing {

class ControllerJournalTest : public JournalTest {
 protected:
  void SetUp() override {
    JournalOptions options;
    options.clock = &clock_;
    options.timers = &timers_;
    options.log = &log_;
    controller_ = OstrelStudioController::create(
        ControllerServices{executor_, clock_, presenter_, log_,
                           [this, options] {
                             journal_ = std::make_shared<OstrelApplicationJournal>(
                                 storage(), std::filesystem::path(kDiagnosticsFolderName), options);
                             return journal_;
                           },
                           ApplicationFacts{"42", "0.1.0", "v0.1.0-42-gabcdef0", "x86_64", "Linux 6.1.0-test"},
                           [] { return DockRegistryReading(std::vector<OstrelDockUSBRecord>{}); }});
    controller_->applicationDidFinishLaunching();
  }

  // The records after "application_started", up to the journal's end.
  std::vector<Json> runRecords() {
    // Finished first, so that the closing record is in the log before the log is read.
    journal_->finishAndWait();
    std::vector<Json> records = journalRecords(logOf(*journal_));
    // Cuts two leading records and the last one. Fewer than three records would make this range
    // run backwards, so the controller must have been launched.
    return std::vector<Json>(records.begin() + 2, records.end() - 1);
  }

  ManualExecutor executor_{clock_};
  RecordingPresenter presenter_;
  std::shared_ptr<OstrelApplicationJournal> journal_;
  std::shared_ptr<OstrelStudioController> controller_;
};

}  // namespace ostrel::studio::testing
