/*
 * Drives the private event journal through its life: creation, appended batches, synchronizing and
 * closing. A batch is written whole or refused before its first byte, except when the write itself
 * fails part-way. The first failure is latched in the journal and answers later calls, so the
 * tests start a new journal for each failure they provoke. Results are checked both through the
 * journal's counters and in the file on disk.
 */
#include "receiver/records/event_journal.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace ostrel::receiver {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSerial = "S1234567";

// The newline is stripped and a last line without one still counts, so this cannot tell whether a
// file ends in a newline. The size comparisons cover that.
std::vector<std::string> lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> result;
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

Json batchOf(std::size_t count) {
  Json batch = Json::array();
  for (std::size_t k = 0; k < count; ++k) batch.push_back(Json{{"event", "tick"}});
  return batch;
}

class EventJournalTest : public ::testing::Test {
 protected:
  fs::path path() const { return folder_.path() / "events.jsonl"; }
  // Creation refuses a path that is already taken, so a test calls this once, or removes the file
  // first.
  std::unique_ptr<OstrelPrivateEventJournal> create(std::uint64_t budget = kPrivateEventJournalDefaultByteBudget) {
    Error error;
    auto journal = OstrelPrivateEventJournal::create(path(), kSerial, budget, &error);
    EXPECT_TRUE(journal) << error.debugString();
    return journal;
  }
  testing::TemporaryFolder folder_;
};

TEST_F(EventJournalTest, RecordsCarrySequenceAndSerialAsCompactSortedLines) {
  auto journal = create();
  Error error;
  // The caller's own sequence and serial are overwritten, not kept or refused: 99 becomes 0 and
  // "forged" becomes the journal's serial.
  ASSERT_TRUE(journal->appendEvents(
      Json::array({Json{{"z", 1}, {"event", "a"}, {"sequence", 99}, {"sensorSerial", "forged"}}}), &error));
  ASSERT_TRUE(journal->appendEvents(Json::array(), &error));  // nothing written, nothing counted
  ASSERT_TRUE(journal->appendEvents(batchOf(2), &error));
  // Synchronizing leaves the journal open, so the close that follows still has work to do and must
  // succeed.
  ASSERT_TRUE(journal->synchronizeWithoutClosing(&error));
  ASSERT_TRUE(journal->synchronizeAndClose(&error));

  EXPECT_EQ(lines(path()), (std::vector<std::string>{
                               R"({"event":"a","sensorSerial":"S1234567","sequence":0,"z":1})",
                               R"({"event":"tick","sensorSerial":"S1234567","sequence":1})",
                               R"({"event":"tick","sensorSerial":"S1234567","sequence":2})",
                           }));
  // Three records took the numbers 0, 1 and 2. The counters can still be read after the close.
  EXPECT_EQ(journal->nextSequence(), 3u);
  EXPECT_EQ(journal->bytesWritten(), fs::file_size(path()));
  struct stat status {};
  ASSERT_EQ(stat(path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(EventJournalTest, CreationRefusesBadArgumentsAndExistingPaths) {
  struct Case {
    std::string serial;
    std::uint64_t budget;
  };
  // A valid serial has 8 characters. The first two are one short and one long, the third has a
  // hyphen, and the fourth is 8 bytes long only because its last letter takes two bytes in UTF-8.
  // The budgets are zero and one byte more than 128 MiB.
  for (const Case& bad : {Case{"S123456", 1}, Case{"S12345678", 1}, Case{"S123-567", 1}, Case{"S12345\xC3\xA9", 1},
                          Case{kSerial, 0}, Case{kSerial, 134'217'729}}) {
    SCOPED_TRACE(bad.serial + " " + std::to_string(bad.budget));
    Error error;
    EXPECT_FALSE(OstrelPrivateEventJournal::create(path(), bad.serial, bad.budget, &error));
    EXPECT_EQ(error.code, 1);
    EXPECT_FALSE(fs::exists(path()));
  }
  Error error;
  EXPECT_FALSE(OstrelPrivateEventJournal::create("", kSerial, &error));
  EXPECT_EQ(error.code, 1);

  std::ofstream(folder_.path() / "existing") << "keep";
  // The link points to nothing, so a check that follows links would report the path as free.
  // Creation must refuse it and must not create the target through it.
  fs::create_symlink(folder_.path() / "target", path());
  for (const fs::path& taken : {folder_.path() / "existing", path()}) {
    EXPECT_FALSE(OstrelPrivateEventJournal::create(taken, kSerial, &error));
    EXPECT_EQ(error.domain, kPrivateEventJournalErrorDomain);
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.message, "Unable to create a new private event journal.");
  }
  EXPECT_EQ(lines(folder_.path() / "existing"), std::vector<std::string>{"keep"});
  EXPECT_FALSE(fs::exists(folder_.path() / "target"));
}

TEST_F(EventJournalTest, FullBatchPassesAndOversizedBatchLatches) {
  auto journal = create();
  Error error;
  ASSERT_TRUE(journal->appendEvents(batchOf(kPrivateEventJournalMaximumBatchEventCount), &error));
  const auto written = journal->bytesWritten();

  // One event more than the batch accepted above, so the limit itself is still allowed.
  EXPECT_FALSE(journal->appendEvents(batchOf(kPrivateEventJournalMaximumBatchEventCount + 1), &error));
  EXPECT_EQ(error.code, 6);
  EXPECT_EQ(error.message, "Private event batch exceeds the event-count limit.");
  // The first failure stays: a valid batch now fails with the same error.
  Error later;
  EXPECT_FALSE(journal->appendEvents(batchOf(1), &later));
  EXPECT_EQ(later.code, 6);
  EXPECT_EQ(later.message, error.message);
  EXPECT_FALSE(journal->synchronizeWithoutClosing(&later));
  EXPECT_EQ(later.code, 6);
  EXPECT_EQ(journal->bytesWritten(), written);
  // The refused batches used up no sequence numbers, so the next number still equals the size of
  // the one batch that was written.
  EXPECT_EQ(journal->nextSequence(), kPrivateEventJournalMaximumBatchEventCount);
}

TEST_F(EventJournalTest, BadRecordsWriteNothingOfTheirBatch) {
  struct Case {
    const char* name;
    Json batch;
    int code;
    const char* message;
  };
  // Where a bad record comes second, the valid one before it must not reach the file either. The 1
  // MiB string passes the record limit once its key and braces are added. The nine records of the
  // last case each stay below 1,048,576 bytes, but together they exceed 9,000,000, more than the
  // 8,388,608 a batch may have.
  const std::vector<Case> cases = {
      {"not an array", Json{{"event", "x"}}, 1, "Private event batch must be an array."},
      {"non-object", Json::array({Json{{"event", "x"}}, 5}), 4, "Private event batch contains a non-object record."},
      {"NaN", Json::array({Json{{"event", "x"}}, Json{{"v", std::nan("")}}}), 4,
       "Private event record is not valid JSON."},
      {"infinity", Json::array({Json{{"v", Json::array({INFINITY})}}}), 4, "Private event record is not valid JSON."},
      {"invalid UTF-8", Json::array({Json{{"v", std::string("\xC3")}}}), 4, "Unable to encode a private event record."},
      {"record of 1 MiB", Json::array({Json{{"v", std::string(1'048'576, 'x')}}}), 5,
       "Private event record exceeds the byte limit."},
      {"batch over 8 MiB",
       Json::array({Json{{"v", std::string(1'000'000, 'a')}}, Json{{"v", std::string(1'000'000, 'b')}},
                    Json{{"v", std::string(1'000'000, 'c')}}, Json{{"v", std::string(1'000'000, 'd')}},
                    Json{{"v", std::string(1'000'000, 'e')}}, Json{{"v", std::string(1'000'000, 'f')}},
                    Json{{"v", std::string(1'000'000, 'g')}}, Json{{"v", std::string(1'000'000, 'h')}},
                    Json{{"v", std::string(1'000'000, 'i')}}}),
       6, "Private event batch exceeds the byte limit."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left its file behind, and creation would refuse the taken path.
    fs::remove(path());
    auto journal = create();
    Error error;
    EXPECT_FALSE(journal->appendEvents(c.batch, &error));
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(journal->bytesWritten(), 0u);
    EXPECT_EQ(fs::file_size(path()), 0u);
    // Guards the next line, which reads through the latched failure.
    ASSERT_TRUE(journal->latchedFailure());
    EXPECT_EQ(journal->latchedFailure()->code, c.code);
  }
}

TEST_F(EventJournalTest, BudgetRefusesTheBatchThatWouldPassIt) {
  // One record of exactly 60 bytes with its newline.
  const std::string base = R"({"p":"","sensorSerial":"S1234567","sequence":0})";
  // The empty record is 47 bytes, so 12 letters bring it to 59 and the newline to 60.
  const Json record{{"p", std::string(59 - base.size(), 'x')}};
  auto journal = create(100);
  Error error;
  ASSERT_TRUE(journal->appendEvents(Json::array({record}), &error)) << error.debugString();
  ASSERT_EQ(journal->bytesWritten(), 60u);
  // The second record is also 60 bytes, and 60 + 60 = 120 passes the budget of 100. The 40 bytes
  // left are not filled with part of it.
  EXPECT_FALSE(journal->appendEvents(Json::array({record}), &error));
  EXPECT_EQ(error.code, 7);
  EXPECT_EQ(error.message, "Private event journal reached its total byte budget.");
  EXPECT_EQ(journal->bytesWritten(), 60u);
  EXPECT_EQ(fs::file_size(path()), 60u);
}

TEST_F(EventJournalTest, ClosingKeepsTheFirstFailureAndRefusesLaterWork) {
  auto journal = create(10);
  Error error;
  EXPECT_FALSE(journal->appendEvents(batchOf(1), &error));  // over the budget
  // Closing returns the budget failure from the append, yet the journal does end up closed.
  EXPECT_FALSE(journal->synchronizeAndClose(&error));
  EXPECT_EQ(error.code, 7);
  EXPECT_TRUE(journal->isClosed());

  auto healthy = OstrelPrivateEventJournal::create(folder_.path() / "second.jsonl", kSerial, &error);
  ASSERT_TRUE(healthy);
  ASSERT_TRUE(healthy->synchronizeAndClose(&error));
  EXPECT_TRUE(healthy->synchronizeAndClose(&error));  // a second close does nothing
  // Unlike the repeated close, this is an error and becomes the journal's first failure.
  EXPECT_FALSE(healthy->synchronizeWithoutClosing(&error));
  EXPECT_EQ(error.code, 11);
  EXPECT_EQ(error.message, "The private event journal is closed.");
  // That failure is latched too, so an append reports it.
  EXPECT_FALSE(healthy->appendEvents(batchOf(1), &error));
  EXPECT_EQ(error.message, "The private event journal is closed.");

  auto third = OstrelPrivateEventJournal::create(folder_.path() / "third.jsonl", kSerial, &error);
  ASSERT_TRUE(third->synchronizeAndClose(&error));
  // No failure is latched here, so the append gives its own message, which says "already closed".
  // The journal above repeated the text of the failed synchronize.
  EXPECT_FALSE(third->appendEvents(batchOf(1), &error));
  EXPECT_EQ(error.code, 11);
  EXPECT_EQ(error.message, "The private event journal is already closed.");
}

// Runs in a child process: a file-size limit stops the write part-way.
[[noreturn]] void appendPastFileSizeLimit(const fs::path& target) {
  // The default action of this signal would end the process. Ignored, it lets the write fail with
  // EFBIG so that the journal can report it.
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{50, 50};
  setrlimit(RLIMIT_FSIZE, &limit);
  Error error;
  auto journal = OstrelPrivateEventJournal::create(target, kSerial, &error);
  // The record with its newline is 148 bytes, so 50 fit below the limit and the rest cannot be
  // written. The byte counter must show those 50 although the append failed.
  const bool appended = journal->appendEvents(Json::array({Json{{"v", std::string(100, 'x')}}}), &error);
  const bool expected = !appended && error.code == 8 && error.systemErrno == EFBIG && journal->bytesWritten() == 50 &&
                        journal->latchedFailure()->code == 8;
  // A failed expectation in the child would not reach the parent, so the verdict travels in the
  // exit status.
  std::exit(expected ? 0 : 1);
}

TEST_F(EventJournalTest, FailedWriteCountsTheBytesThatReachedTheFile) {
  // The size limit applies to the whole process and cannot be raised again without privileges,
  // which is why it is set only in the child.
  EXPECT_EXIT(appendPastFileSizeLimit(path()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ostrel::receiver
