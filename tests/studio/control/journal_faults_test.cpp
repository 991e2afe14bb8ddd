// The journal's file fails at each step it takes: the first failure is
// latched with its stage and errno, told once to the system log, and nothing
// further reaches the file. Interrupted and short writes are no failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/system_error.h"
#include "tests/faults/fault_injection.h"
#include "tests/studio/control/journal_test_fixture.h"

namespace ostrel::studio::testing {
namespace {

using ostrel::testing::Fault;
using ostrel::testing::FaultCall;
using ostrel::testing::FaultInjectingFileOperations;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::string_view kLog = "application.jsonl";

// One row of the table below. The name becomes part of the generated test's name, where gtest
// takes letters, digits and underscores and wants no duplicates.
struct FaultCase {
  std::string name;
  Fault fault;
  // The latched failure, or an empty stage for none.
  std::string stage;
  // Compared as part of the failure's JSON and of the log line; not looked at when the stage is
  // empty.
  int code = 0;
  // What the file holds in the end; "none" when it was never created.
  std::vector<std::string> events;
};

// The error comes before the repeat count here but after it in Fault. Both are ints, so swapping
// them would still compile.
Fault fault(FaultCall call, std::string_view name, int nth, int error, int repeat = 1, std::size_t shortWrite = 0) {
  return Fault{call, std::string(name), nth, repeat, error, shortWrite};
}

// A complete run: the journal's own opening and closing records around the three the test sends. A
// failed close expects the whole list too, because every line is written by then.
const std::vector<std::string> kAll = {"journal_started", "first", "second", "third", "journal_finished"};

class JournalFaultTest : public JournalTest, public ::testing::WithParamInterface<FaultCase> {};

// Runs one journal from opening to finish over faulty file operations, then checks the latched
// failure, the system log and the file, in that order.
TEST_P(JournalFaultTest, LatchesTheFirstFailureAndWritesNothingAfterIt) {
  const FaultCase& testCase = GetParam();
  // The folder exists, so that the only folder the journal makes is the
  // launch folder.
  std::filesystem::create_directories(diagnostics());
  // create_directories is subject to the umask, so the owner-only mode is set explicitly.
  ASSERT_EQ(::chmod(diagnostics().c_str(), 0700), 0);
  // Declared before the journal, which works through a pointer to it, so that it is destroyed
  // after the journal.
  FaultInjectingFileOperations files(testCase.fault);
  JournalOptions options;
  options.files = &files;
  auto journal = openJournal(options);
  // Waiting after each record ties the write numbers in the table to records: write 1 is
  // journal_started, write 2 is first, write 3 is second. A fault on write 3 therefore leaves
  // journal_started and first.
  for (const char* event : {"first", "second", "third"}) {
    journal->recordEvent(event, Json{{"detail", std::string(40, 'd')}});
    journal->waitUntilWritten();
  }
  journal->finishAndWait();

  const std::optional<JournalFailure> failure = journal->failureSummary();
  // The message dereferences the failure, but gtest evaluates it just when the expectation fails,
  // which is when there is a value.
  if (testCase.stage.empty()) {
    EXPECT_FALSE(failure) << failure->toJson().dump();
    EXPECT_TRUE(log_.lines().empty());
  } else {
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->toJson(),
              (Json{{"domain", kSystemErrorDomain}, {"code", testCase.code}, {"stage", testCase.stage}}));
    // Exactly one line is expected, although more records were sent after most of these faults.
    EXPECT_THAT(log_.lines(), ElementsAre("Ostrel application journal IO failure: " + testCase.stage + " (" +
                                          std::to_string(testCase.code) + ")"));
  }
  // Shows that the fault was met. Without this check the interrupted and short write cases would
  // also pass if their fault matched no call.
  EXPECT_GT(files.changedCalls(), 0);
  const std::filesystem::path log = logOf(*journal);
  // Not the same as an empty list, which means that the file exists without a whole record, as
  // when its mode could not be set.
  if (testCase.events == std::vector<std::string>{"none"}) {
    EXPECT_FALSE(std::filesystem::exists(log));
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(log));
  const std::vector<Json> records = journalRecords(log);
  EXPECT_THAT(eventNames(records), ElementsAreArray(testCase.events));
  // Sequence numbers start at 0 and have no gaps, so a complete run holds 0 to 4.
  for (std::size_t index = 0; index < records.size(); ++index) EXPECT_EQ(records[index]["sequence"], index);
}

// The failing rows follow the journal's path: root folder, launch folder, log file, mode, writes,
// sync, close. The first sync comes before the record named first, so its failure leaves
// journal_started alone. The interrupted rows repeat EINTR 200 and 50 times and still expect all
// five records, so a retry limit below those counts would fail them.
INSTANTIATE_TEST_SUITE_P(
    Faults, JournalFaultTest,
    ::testing::Values(
        FaultCase{
            "diagnostics_folder_unopenable", fault(FaultCall::Open, "Diagnostics", 1, EIO), "open_root", EIO, {"none"}},
        FaultCase{
            "launch_folder_not_created", fault(FaultCall::Mkdir, "", 1, ENOSPC), "create_launch", ENOSPC, {"none"}},
        FaultCase{"launch_folder_unopenable", fault(FaultCall::Open, "", 3, EMFILE), "open_launch", EMFILE, {"none"}},
        FaultCase{"log_not_created", fault(FaultCall::Open, kLog, 1, EACCES), "create_log", EACCES, {"none"}},
        FaultCase{"log_mode_not_set", fault(FaultCall::Fchmod, kLog, 1, EPERM), "protect_log", EPERM, {}},
        FaultCase{"disk_full_on_the_first_line", fault(FaultCall::Write, kLog, 1, ENOSPC), "write_log", ENOSPC, {}},
        FaultCase{"disk_full_on_a_record",
                  fault(FaultCall::Write, kLog, 3, ENOSPC),
                  "write_log",
                  ENOSPC,
                  {"journal_started", "first"}},
        // The part of the first line already written goes again.
        FaultCase{
            "disk_full_after_short_writes", fault(FaultCall::Write, kLog, 4, ENOSPC, 1, 9), "write_log", ENOSPC, {}},
        FaultCase{"input_output_error", fault(FaultCall::Write, kLog, 2, EIO), "write_log", EIO, {"journal_started"}},
        FaultCase{"synchronisation_fails", fault(FaultCall::Fsync, kLog, 1, EIO), "sync_log", EIO, {"journal_started"}},
        FaultCase{"close_fails", fault(FaultCall::Close, kLog, 1, EIO), "close_log", EIO, kAll},
        FaultCase{"interrupted_writes", fault(FaultCall::Write, kLog, 2, EINTR, 200), "", 0, kAll},
        FaultCase{"interrupted_synchronisation", fault(FaultCall::Fsync, kLog, 1, EINTR, 50), "", 0, kAll},
        FaultCase{"short_writes", fault(FaultCall::Write, kLog, 1, 0, 1, 7), "", 0, kAll}),
    [](const ::testing::TestParamInfo<FaultCase>& parameter) { return parameter.param.name; });

}  // namespace
}  // namespace ostrel::studio::testing
