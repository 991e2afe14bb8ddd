/*
 * Runs the application journal against real files in a temporary data folder and reads the written
 * lines back as JSON. recordEvent hands records to a writer that works in the background, so a
 * test that depends on timing holds the writer with gated file operations, queues its records and
 * then opens the gate. waitUntilWritten or finishAndWait has to return before the file or the
 * fsync count is read. Time comes from a clock the tests advance, and the periodic synchronisation
 * from timers they fire by hand.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/system_error.h"
#include "tests/studio/control/journal_test_fixture.h"
#include "tests/studio/support/gated_file_operations.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Uses lstat, so a symbolic link would be reported as itself and not as its target. The mask keeps
// the set-id and sticky bits too, so comparing with 0700 or 0600 also shows that none of those are
// set.
mode_t permissionsOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST_F(JournalTest, WritesOneSortedRecordPerLineWithGaplessSequenceAndMillisecondStamps) {
  auto journal = openJournal();
  // The keys are given out of order on three levels, so the sorting check below would notice a
  // writer that sorts the outer object alone.
  journal->recordEvent("alpha", Json{{"zeta", 1}, {"nested", Json{{"y", 2}, {"b", Json{{"d", 1}, {"c", 2}}}}}});
  clock_.advance(0.25);
  journal->recordEvent("beta", Json::object());
  clock_.advance(1.5);
  journal->finishAndWait();

  const std::filesystem::path log = logOf(*journal);
  EXPECT_EQ(permissionsOf(log.parent_path()), 0700);
  EXPECT_EQ(permissionsOf(log), 0600);
  EXPECT_EQ(log.parent_path().filename().string(), journal->launchIdentifier());
  EXPECT_THAT(journal->launchIdentifier(),
              MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
  EXPECT_EQ(journal->logPath(), std::filesystem::canonical(log));

  const std::vector<std::string> lines = fileLines(log);
  const std::vector<Json> records = journalRecords(log);
  ASSERT_THAT(eventNames(records), ElementsAre("journal_started", "alpha", "beta", "journal_finished"));
  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z";
  for (std::size_t index = 0; index < records.size(); ++index) {
    EXPECT_TRUE(keysSortedAtEveryLevel(lines[index])) << lines[index];
    // Control records share the numbering with ordinary ones: the four records here take 0 to 3.
    EXPECT_EQ(records[index]["sequence"], index);
    EXPECT_EQ(records[index]["launchID"], journal->launchIdentifier());
    EXPECT_THAT(records[index]["timestampUTC"].get<std::string>(), MatchesRegex(stamp));
    // The six keys are the event name, its fields, the sequence, the launch identifier and the two
    // times. A new key in the record has to be counted here.
    EXPECT_EQ(records[index].size(), 6U) << lines[index];
  }
  // Ordinary records carry the time they were handed over; control records
  // the time they were written.
  EXPECT_EQ(records[1]["timestampUTC"], "2026-12-17T09:14:03.027Z");
  EXPECT_EQ(records[1]["monotonicSeconds"], 1000.0);
  EXPECT_EQ(records[2]["timestampUTC"], "2026-12-17T09:14:03.277Z");
  // The closing record is a control record, stamped when written: 1000 + 0.25 + 1.5 seconds.
  // "beta" was handed over before the second advance and so keeps the earlier time.
  EXPECT_EQ(records[3]["monotonicSeconds"], 1001.75);
  EXPECT_EQ(records[1]["fields"], (Json{{"zeta", 1}, {"nested", Json{{"y", 2}, {"b", Json{{"d", 1}, {"c", 2}}}}}}));
  EXPECT_EQ(records[0]["fields"], (Json{{"fileByteLimit", 4194304},
                                        {"queuedByteLimit", 262144},
                                        {"eventByteLimit", 16384},
                                        {"capPolicy", "stop_ordinary_events_keep_control_markers"},
                                        {"schemaVersion", 1}}));
  EXPECT_EQ(records[3]["fields"], (Json{{"totalDropped", 0}, {"fileCapped", false}}));
  EXPECT_FALSE(journal->failureSummary());
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(JournalTest, EveryRefusedRecordIsCountedAndABurstGivesOneReport) {
  // The gate starts closed, so the writer cannot report a first refusal before the last one is
  // made. Without it the burst could be split over several reports and the expected order of
  // records would depend on timing.
  GatedFileOperations gate;
  JournalOptions options;
  options.files = &gate;
  auto journal = openJournal(options);

  const std::string longest(128, 'n');
  const std::string astral = "\xF0\x9F\x98\x80";  // two UTF-16 units
  std::string astralLongest;
  // 64 characters of two units each come to 128 units but 256 bytes, so a limit counted in bytes
  // would refuse this name.
  for (int i = 0; i < 64; ++i) astralLongest += astral;
  // Accepted at the limits: 128 UTF-16 units of name, and a record that
  // costs exactly 16,384 bytes ({"text":"..."} is the text and 11 bytes, the
  // name 5 units).
  constexpr std::size_t kLargestText = 16384 - 512 - 6 * 5 - 11;
  journal->recordEvent(longest, Json::object());
  journal->recordEvent(astralLongest, Json::object());
  // The text is 16384 - 512 - 30 - 11 = 15831 bytes. The last refused case adds one byte and
  // passes the limit. The queue's default budget of 262144 bytes is far from full, so the record's
  // own size decides.
  journal->recordEvent("large", Json{{"text", std::string(kLargestText, 'x')}});
  // Refused.
  const std::vector<std::pair<std::string, Json>> refused = {
      {std::string(129, 'n'), Json::object()},
      {astralLongest + "n", Json::object()},
      {"", Json::object()},
      {"bad\xFF", Json::object()},
      {"array", Json::array({1})},
      {"infinite", Json{{"value", std::numeric_limits<double>::infinity()}}},
      {"notText", Json{{"value", "\xC3\x28"}}},
      {"large", Json{{"text", std::string(kLargestText + 1, 'x')}}},
  };
  for (const auto& [name, fields] : refused) journal->recordEvent(name, fields);
  EXPECT_EQ(journal->droppedRecordCount(), refused.size());
  gate.open();
  journal->finishAndWait();

  const std::vector<Json> records = journalRecords(logOf(*journal));
  ASSERT_THAT(eventNames(records), ElementsAre("journal_started", longest, astralLongest, "large",
                                               "journal_records_dropped", "journal_finished"));
  // Eight refusals share one report, which stands after the accepted records because they were
  // handed over first.
  EXPECT_EQ(records[4]["fields"],
            (Json{{"totalDropped", refused.size()}, {"reason", "queue_full_oversized_or_invalid_record"}}));
  EXPECT_EQ(records[5]["fields"]["totalDropped"], refused.size());
}

TEST_F(JournalTest, TheQueueBudgetRefusesExactlyWhatDoesNotFitWhileTheWriterIsBusy) {
  GatedFileOperations gate;
  JournalOptions options;
  options.files = &gate;
  options.maxQueuedBytes = 4096;  // seven records of 2 + 6 + 512 bytes
  auto journal = openJournal(options);
  // Each record costs 520 bytes. Seven take 3640 of the 4096, and an eighth would need 4160, so
  // the last three of the ten are refused.
  for (int i = 0; i < 10; ++i) journal->recordEvent("e", Json::object());
  EXPECT_EQ(journal->droppedRecordCount(), 3U);
  gate.open();
  journal->waitUntilWritten();
  // The queue has room again.
  journal->recordEvent("after", Json::object());
  journal->finishAndWait();

  const std::vector<Json> records = journalRecords(logOf(*journal));
  ASSERT_THAT(eventNames(records), ElementsAre("journal_started", "e", "e", "e", "e", "e", "e", "e",
                                               "journal_records_dropped", "after", "journal_finished"));
  // The total is cumulative: it is 3 in the report and still 3 in the closing record, since
  // "after" was accepted.
  EXPECT_EQ(records[8]["fields"]["totalDropped"], 3);
  EXPECT_EQ(records[10]["fields"]["totalDropped"], 3);
}

TEST_F(JournalTest, BudgetsBelowTheirMinimumsAreRaised) {
  JournalOptions options;
  // Both values lie below the minimums, which the start record shows as 256 and 8192. Even the
  // raised queue budget is smaller than one record's cost, so the event is refused although
  // nothing else is waiting.
  options.maxQueuedBytes = 10;
  options.maxFileBytes = 100;
  auto journal = openJournal(options);
  journal->recordEvent("e", Json::object());  // costs 520, more than the whole queue
  journal->finishAndWait();
  const std::vector<Json> records = journalRecords(logOf(*journal));
  ASSERT_THAT(eventNames(records), ElementsAre("journal_started", "journal_records_dropped", "journal_finished"));
  EXPECT_EQ(records[0]["fields"]["queuedByteLimit"], 256);
  EXPECT_EQ(records[0]["fields"]["fileByteLimit"], 8192);
}

TEST_F(JournalTest, AFullFileStopsOrdinaryRecordsAndKeepsRoomForControlRecords) {
  JournalOptions options;
  options.maxFileBytes = 8192;
  auto journal = openJournal(options);
  constexpr int kSent = 40;
  // Half of the 8192 bytes is kept back for control records, so ordinary ones must stop at 4096.
  // Forty texts of 100 characters come to 4000 bytes before their names, times and identifiers are
  // added, which is more than that half can hold.
  for (int i = 0; i < kSent; ++i) journal->recordEvent("filler", Json{{"text", std::string(100, 'f')}});
  journal->waitUntilWritten();
  // Nothing is reported once the file is capped.
  journal->recordEvent(std::string(100, 'x'), Json::object());
  journal->finishAndWait();

  const std::filesystem::path log = logOf(*journal);
  const std::vector<std::string> lines = fileLines(log);
  const std::vector<Json> records = journalRecords(log);
  std::size_t ordinaryBytes = 0;
  std::size_t lastFillerBytes = 0;
  int ordinary = 0;
  for (std::size_t index = 0; index < records.size(); ++index) {
    if (records[index]["event"] == "journal_file_capped") break;
    // The extra byte is the newline that fileLines strips. The start record is counted as well,
    // because it uses up the same 4096 bytes.
    ordinaryBytes += lines[index].size() + 1;
    if (records[index]["event"] != "filler") continue;
    ++ordinary;
    // Stands for the size of the next filler. The clock does not move, and with more than ten
    // fillers written both sequence numbers have two digits, so the two lines are equally long.
    lastFillerBytes = lines[index].size() + 1;
  }
  const std::vector<std::string> names = eventNames(records);
  EXPECT_EQ(std::count(names.begin(), names.end(), "journal_file_capped"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "journal_records_dropped"), 0);
  EXPECT_GT(ordinary, 10);
  EXPECT_LT(ordinary, kSent);
  EXPECT_LE(ordinaryBytes, 8192U - 4096U);
  // The next filler would have passed the ordinary limit.
  EXPECT_GT(ordinaryBytes + lastFillerBytes, 8192U - 4096U);
  EXPECT_LE(std::filesystem::file_size(log), 8192U);
  EXPECT_THAT(std::vector<std::string>(names.end() - 2, names.end()),
              ElementsAre("journal_file_capped", "journal_finished"));
  // Fillers that came too late and the one extra record all count as dropped, though no separate
  // report was written. With 12 fillers in the file, for example, the total would be 40 + 1 - 12 =
  // 29.
  EXPECT_EQ(records.back()["fields"], (Json{{"totalDropped", kSent + 1 - ordinary}, {"fileCapped", true}}));
  // A dropped record uses up no sequence number, so the last number is still one less than the
  // number of lines.
  EXPECT_EQ(records.back()["sequence"], records.size() - 1);
}

TEST_F(JournalTest, SynchronisesAfterEverySixteenRecordsAndOnEveryTick) {
  // Passing false leaves the gate open from the start: this test needs the fsync count and not the
  // holding.
  GatedFileOperations counting(false);
  JournalOptions options;
  options.files = &counting;
  auto journal = openJournal(options);
  journal->waitUntilWritten();
  EXPECT_EQ(counting.fsyncCalls(), 1);  // after "journal_started"
  // Fifteen records stay one short of the limit, so the count must not move. The next one is the
  // sixteenth since the start record was synchronised.
  for (int i = 0; i < 15; ++i) journal->recordEvent("e", Json::object());
  journal->waitUntilWritten();
  EXPECT_EQ(counting.fsyncCalls(), 1);
  journal->recordEvent("e", Json::object());
  journal->waitUntilWritten();
  EXPECT_EQ(counting.fsyncCalls(), 2);
  journal->recordEvent("e", Json::object());
  timers_.fire();
  journal->waitUntilWritten();
  EXPECT_EQ(counting.fsyncCalls(), 3);
  timers_.fire();  // nothing new to synchronise
  journal->waitUntilWritten();
  EXPECT_EQ(counting.fsyncCalls(), 3);
  journal->finishAndWait();
  // Finishing synchronises once more for the closing record, and the timer must be stopped by
  // then.
  EXPECT_EQ(counting.fsyncCalls(), 4);
  EXPECT_EQ(timers_.running(), 0U);
}

TEST_F(JournalTest, ATickKeepsItsPlaceAmongRecordsHandedOverWhileTheWriterIsHeld) {
  GatedFileOperations writes;
  writes.open();
  JournalOptions options;
  options.files = &writes;
  auto journal = openJournal(options);
  journal->waitUntilWritten();
  // Closed after the start record was written and synchronised, so the count stands at 1 and the
  // records and the tick below line up behind a held writer.
  writes.close();
  journal->recordEvent("e", Json::object());
  timers_.fire();  // synchronises the one record before it, not the ones after
  for (int i = 0; i < 14; ++i) journal->recordEvent("e", Json::object());
  writes.open();
  journal->waitUntilWritten();
  EXPECT_EQ(writes.fsyncCalls(), 2);  // after "journal_started", and the tick
  journal->recordEvent("e", Json::object());
  // The tick came after one record, which leaves 14 since then, and these two make 16. Had the
  // tick been handled after all fifteen records, these would be just the second since it and the
  // count would stay at 2.
  journal->recordEvent("e", Json::object());  // the sixteenth since the tick
  journal->waitUntilWritten();
  EXPECT_EQ(writes.fsyncCalls(), 3);
  journal->finishAndWait();
}

TEST_F(JournalTest, MoreRecordsWaitingThanPreparedForKeepTheirOrderNamesAndFields) {
  GatedFileOperations writes;
  JournalOptions options;
  options.files = &writes;
  // Both budgets are far larger than the test needs, so no record is refused for lack of room and
  // the number waiting is what is tested.
  options.maxQueuedBytes = 64ULL << 20;
  options.maxFileBytes = 1ULL << 30;
  auto journal = openJournal(options);
  // Names that fit in a record's slot and names that do not, alternately.
  const std::string longName(100, 'l');
  int index = 0;
  // Stores a running index in the fields and picks the name by its parity, so the check below can
  // work out from the index alone what each line must hold.
  auto record = [&journal, &longName, &index] {
    journal->recordEvent(index % 2 == 0 ? "short" : longName, Json{{"index", index}});
    ++index;
  };
  for (int i = 0; i < 100; ++i) record();
  writes.open();
  journal->waitUntilWritten();
  // The writer is held again with the oldest waiting records part of the way
  // round, and more records wait than were prepared for; one refused record
  // in the middle puts its report between the records before and after it.
  writes.close();
  const int waiting = static_cast<int>(kPendingJournalRecordSlotsAtMost) + 50;
  for (int i = 0; i < waiting; ++i) record();
  // An empty name is refused whatever room is left, which gives one refusal at a known place.
  journal->recordEvent("", Json::object());
  const int beforeReport = index;
  for (int i = 0; i < 10; ++i) record();
  writes.open();
  journal->finishAndWait();

  const std::vector<Json> records = journalRecords(logOf(*journal));
  // The three extra lines are the start record, the one report and the closing record.
  ASSERT_EQ(records.size(), static_cast<std::size_t>(index + 3));
  int expected = 0;
  // Skips the first and last lines, which are control records. The report is passed over without
  // advancing the expected index, and only at the place where it belongs.
  for (std::size_t line = 1; line + 1 < records.size(); ++line) {
    if (expected == beforeReport && records[line]["event"] == "journal_records_dropped") continue;
    ASSERT_EQ(records[line]["fields"], (Json{{"index", expected}})) << line;
    ASSERT_EQ(records[line]["event"], expected % 2 == 0 ? "short" : longName) << line;
    ++expected;
  }
  EXPECT_EQ(expected, index);
  EXPECT_EQ(records[beforeReport + 1]["event"], "journal_records_dropped");
}

TEST_F(JournalTest, AFolderThatIsNotPrivateOrIsALinkStopsTheJournalBeforeAnyFile) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path& diagnostics)> prepare;
    int expectedErrno;
  };
  const std::vector<Case> cases = {
      {"open to others",
       [](const auto& folder) {
         // The mode is set by a separate chmod because the umask limits the one a new folder gets.
         std::filesystem::create_directories(folder);
         ::chmod(folder.c_str(), 0755);
       },
       EACCES},
      {"a link",
       [](const auto& folder) {
         std::filesystem::create_directories(folder.parent_path() / "elsewhere");
         ::chmod((folder.parent_path() / "elsewhere").c_str(), 0700);
         // A relative target is resolved from the folder that holds the link, so this points at
         // the sibling made above. That sibling is private, which leaves the link itself as the
         // reason for refusal.
         std::filesystem::create_directory_symlink("elsewhere", folder);
       },
       ENOTDIR},  // what opening a link as a folder without following it gives
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    std::filesystem::remove_all(diagnostics());
    // Removing a link does not remove its target, so the folder behind it needs a call of its own.
    std::filesystem::remove_all(base() / "elsewhere");
    std::filesystem::create_directories(base());
    testCase.prepare(diagnostics());
    // A log for this case alone, so that exactly one line can be expected. It is declared before
    // the journal and therefore outlives it.
    RecordingSystemLog log;
    JournalOptions options;
    options.log = &log;
    options.clock = &clock_;
    options.timers = &timers_;
    OstrelApplicationJournal journal(storage(), std::filesystem::path(kDiagnosticsFolderName), options);
    journal.recordEvent("e", Json::object());
    journal.finishAndWait();
    const std::optional<JournalFailure> failure = journal.failureSummary();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->toJson(),
              (Json{{"domain", kSystemErrorDomain}, {"code", testCase.expectedErrno}, {"stage", "open_root"}}));
    EXPECT_FALSE(journal.logPath());
    // Had the link been followed, the launch's folder would have appeared in its target.
    EXPECT_FALSE(std::filesystem::exists(base() / "elsewhere" / journal.launchIdentifier()));
    EXPECT_THAT(log.lines(), ElementsAre("Ostrel application journal IO failure: open_root (" +
                                         std::to_string(testCase.expectedErrno) + ")"));
  }
}

TEST_F(JournalTest, AFolderOfAnotherOwnerIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  std::filesystem::create_directories(diagnostics());
  ::chmod(diagnostics().c_str(), 0700);
  // The mode is already 0700, so the owner is all that can cause the refusal. It gives the same
  // errno as a folder open to others.
  ASSERT_EQ(::chown(diagnostics().c_str(), 65534, 65534), 0);
  auto journal = openJournal();
  journal->finishAndWait();
  ASSERT_TRUE(journal->failureSummary());
  EXPECT_EQ(journal->failureSummary()->stage, "open_root");
  EXPECT_EQ(journal->failureSummary()->code, EACCES);
}

TEST_F(JournalTest, AHomeReachedThroughASymbolicLinkStillGetsAJournal) {
  // As with network homes: the data folder's path runs through a link above
  // the private storage base, which is resolved once; only the walk below it
  // refuses links.
  const std::filesystem::path real = data_.path() / "real-home";
  std::filesystem::create_directories(real);
  std::filesystem::create_directory_symlink(real, data_.path() / "linked-home");
  JournalOptions options;
  options.clock = &clock_;
  options.timers = &timers_;
  options.log = &log_;
  auto linked = std::make_shared<PrivateStorageRoot>(
      PrivateStorageEnvironment{(data_.path() / "linked-home").string(), std::nullopt});
  OstrelApplicationJournal journal(linked, std::filesystem::path(kDiagnosticsFolderName), options);
  // The log is read through the real folder below, which shows that the records went to the link's
  // target.
  journal.recordEvent("e", Json::object());
  journal.finishAndWait();
  EXPECT_FALSE(journal.failureSummary());
  const std::filesystem::path log =
      real / "Ostrel Studio" / kDiagnosticsFolderName / journal.launchIdentifier() / kApplicationJournalFileName;
  EXPECT_THAT(eventNames(journalRecords(log)), ElementsAre("journal_started", "e", "journal_finished"));
}

TEST_F(JournalTest, NoJournalWhenNoDataFolderCanBeNamed) {
  // An environment with nothing set names no data folder, and the result is a null pointer, not a
  // journal that has failed. The second call shows that the same function does open one for a
  // usable root.
  EXPECT_EQ(openLaunchJournal(std::make_shared<PrivateStorageRoot>(PrivateStorageEnvironment{})), nullptr);
  EXPECT_NE(openLaunchJournal(storage()), nullptr);
}

TEST_F(JournalTest, RecordsFromManyThreadsAllArriveInOneGaplessSequence) {
  auto journal = openJournal();
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it. The journal is captured
    // by reference, which holds because the threads are joined before it goes.
    threads.emplace_back([&journal, t] {
      // A record costs at most 512 + 36 + 23 = 571 bytes, so all 200 stay under 114,200 bytes and
      // fit the default queue of 262,144 even if the writer has not started. No refusal can
      // disturb the count.
      for (int i = 0; i < kEach; ++i) journal->recordEvent("thread", Json{{"thread", t}, {"index", i}});
    });
  }
  for (std::thread& thread : threads) thread.join();
  journal->finishAndWait();
  const std::vector<Json> records = journalRecords(logOf(*journal));
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kEach + 2));
  // The next index expected from each thread. Records of different threads may mix in any way, but
  // each thread's own must come as 0, 1, 2 and so on.
  std::vector<int> next(kThreads, 0);
  for (std::size_t index = 0; index < records.size(); ++index) {
    EXPECT_EQ(records[index]["sequence"], index);
    if (records[index]["event"] != "thread") continue;
    const int thread = records[index]["fields"]["thread"].get<int>();
    EXPECT_EQ(records[index]["fields"]["index"], next[thread]++);  // each thread's own order is kept
  }
}

}  // namespace
}  // namespace ostrel::studio::testing
