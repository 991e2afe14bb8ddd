/*
 * Opens journals on a temporary data folder and works out where their files land, so that a test
 * can read back what was written. Each journal gets pointers to the fixture's clock, timers and
 * log, and must therefore be destroyed before the fixture is. The path helpers follow the folder
 * layout from the data folder down to one launch's log.
 */
#pragma once

// A journal in a private temporary data folder, with manual clocks and
// timers and a recording system log.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "studio/journal/application_journal.h"
#include "tests/studio/support/journal_reading.h"
#include "tests/studio/support/studio_doubles.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio::testing {

class JournalTest : public ::testing::Test {
 protected:
  std::shared_ptr<PrivateStorageRoot> storage() const {
    return std::make_shared<PrivateStorageRoot>(PrivateStorageEnvironment{data_.path().string(), std::nullopt});
  }

  // Replaces the clock, timers and log in the given options; other settings, such as the file
  // operations, pass through unchanged.
  std::unique_ptr<OstrelApplicationJournal> openJournal(JournalOptions options = {}) {
    options.clock = &clock_;
    options.timers = &timers_;
    options.log = &log_;
    return std::make_unique<OstrelApplicationJournal>(storage(), std::filesystem::path(kDiagnosticsFolderName),
                                                      options);
  }

  std::filesystem::path base() const { return data_.path() / "Ostrel Studio"; }
  std::filesystem::path diagnostics() const { return base() / kDiagnosticsFolderName; }
  // Each launch has its own folder, so the path depends on the journal asked.
  std::filesystem::path logOf(const OstrelApplicationJournal& journal) const {
    return diagnostics() / journal.launchIdentifier() / kApplicationJournalFileName;
  }

  ostrel::testing::TemporaryFolder data_;
  ManualStudioClock clock_;
  ManualPeriodicTimers timers_;
  RecordingSystemLog log_;
};

}  // namespace ostrel::studio::testing
