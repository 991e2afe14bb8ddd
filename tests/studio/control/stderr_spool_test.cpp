// The receiver's standard-error logs: a capped file with its truncation
// notes, failures latched by stage, and the asynchronous front that never
// lets the reader wait for the disk.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <future>
#include <string>

#include "common/json.h"
#include "common/system_error.h"
#include "studio/journal/async_helper_stderr_spool.h"
#include "studio/journal/helper_stderr_spool.h"
#include "tests/faults/fault_injection.h"
#include "tests/studio/support/gated_file_operations.h"
#include "tests/studio/support/studio_doubles.h"
#include "tests/support/file_reading.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio::testing {
namespace {

using ostrel::testing::Fault;
using ostrel::testing::FaultCall;
using ostrel::testing::FaultInjectingFileOperations;
using ostrel::testing::readWhole;
using ostrel::testing::TemporaryFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kLogName = "receiver-stderr.log";

class StderrSpoolTest : public ::testing::Test {
 protected:
  // Calls chmod after creating the folder because create_directory is subject to the umask, and
  // the spool refuses a session folder with mode 0755.
  void SetUp() override {
    std::filesystem::create_directory(session());
    ASSERT_EQ(::chmod(session().c_str(), 0700), 0);
  }

  std::filesystem::path session() const { return folder_ / "session"; }
  std::filesystem::path log() const { return session() / kLogName; }
  StderrSpoolLocation location() const { return StderrSpoolLocation{folder_.path(), "session", std::string(kLogName)}; }
  // Without files the spool gets a null pointer and works on the real folder. The clock and log
  // are the fixture's own, so a test decides when time passes and can read the lines logged.
  StderrSpoolEnvironment environment(FileOperations* files = nullptr) { return {files, &clock_, &log_}; }

  std::unique_ptr<OstrelHelperStderrSpool> createSpool(std::uint64_t limit, FileOperations* files = nullptr) {
    Error error;
    auto spool = OstrelHelperStderrSpool::create(location(), limit, environment(files), &error);
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_TRUE(spool) << error.debugString();
    return spool;
  }

  // Runs the front to its completion and gives the completion record.
  Json finish(OstrelAsyncHelperStderrSpool& spool) {
    // The callback may come from another thread. Capturing the promise by reference holds because
    // get() blocks this function until the record is set; a second completion would make set_value
    // throw.
    std::promise<Json> completion;
    spool.finishWithCompletion([&](const Json& record) { completion.set_value(record); });
    return completion.get_future().get();
  }

  TemporaryFolder folder_;
  ManualStudioClock clock_;
  RecordingSystemLog log_;
};

// Letters that repeat every 23 bytes, so lost or shifted bytes change the text. With a start of at
// most 'g' the highest character is 'g' + 22, which is still printable.
std::string pattern(std::size_t length, char first = 'a') {
  std::string text(length, '\0');
  for (std::size_t index = 0; index < length; ++index) text[index] = static_cast<char>(first + index % 23);
  return text;
}

// --- The file ------------------------------------------------------------------

struct CapCase {
  std::string name;
  // The cap on the whole file, note included, not on the output alone.
  std::uint64_t limit;
  std::vector<std::size_t> chunks;
  bool truncated;
  std::size_t keptBytes;  // of the chunks' bytes, in order
};

class StderrSpoolCapTest : public StderrSpoolTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(StderrSpoolCapTest, KeepsAPrefixAndEndsWithTheByteLimitNote) {
  const CapCase& testCase = GetParam();
  auto spool = createSpool(testCase.limit);
  std::string given;
  for (const std::size_t length : testCase.chunks) {
    // The start letter depends on the bytes given so far, which makes the joint between chunks
    // visible: after 5,000 bytes the next chunk starts at 'a' + 5000 % 7 = 'c', where an unbroken
    // pattern would go on with 'j'.
    const std::string chunk = pattern(length, static_cast<char>('a' + given.size() % 7));
    given += chunk;
    spool->appendData(chunk);
  }
  // Left out of the expected text below, so the comparison also proves that nothing follows the
  // note.
  if (testCase.truncated) spool->appendData("after");
  spool->finish();

  const std::string expected =
      given.substr(0, testCase.keptBytes) + (testCase.truncated ? std::string(kStderrByteLimitNote) : "");
  EXPECT_EQ(readWhole(log()), expected);
  // The count includes the note: a truncated 10,000-byte case gives 9,929 + 71 = 10,000, and the
  // raised limit gives 185 + 71 = 256.
  EXPECT_EQ(spool->bytesWritten(), expected.size());
  EXPECT_EQ(spool->truncated(), testCase.truncated);
  // Reaching the cap is a normal end and is not reported as a failure.
  EXPECT_FALSE(spool->failureSummary());
}

INSTANTIATE_TEST_SUITE_P(Caps, StderrSpoolCapTest,
                         ::testing::Values(
                             // The note's 71 bytes are reserved, so 10,000 - 71 bytes of output fit.
                             CapCase{"just_fits", 10'000, {5000, 4929}, false, 9929},
                             CapCase{"one_byte_over", 10'000, {5000, 4930}, true, 9929},
                             CapCase{"chunk_over_the_limit_alone", 10'000, {30'000}, true, 9929},
                             CapCase{"nothing_fits_after_a_full_prefix", 10'000, {9929, 1}, true, 9929},
                             // A limit below 256 is raised to 256: 185 bytes of output, then the note.
                             CapCase{"limit_raised_to_256", 10, {300}, true, 185},
                             CapCase{"empty_chunks_ignored", 10'000, {0, 12, 0}, false, 12}),
                         [](const ::testing::TestParamInfo<CapCase>& parameter) { return parameter.param.name; });

TEST_F(StderrSpoolTest, CreatesAPrivateFileAndRefusesAnExistingOne) {
  {
    // The inner block ends the first spool while its file stays on disk, so the second create
    // meets a file that no open spool holds.
    auto spool = createSpool(1024);
    struct stat status {};
    ASSERT_EQ(::stat(log().c_str(), &status), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so these must be clear
    // too.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
  }
  Error error;
  std::string stage;
  EXPECT_FALSE(OstrelHelperStderrSpool::create(location(), 1024, environment(), &error, &stage));
  EXPECT_EQ(stage, stderr_spool_stage::kCreate);
  EXPECT_EQ(error.domain, kSystemErrorDomain);
  EXPECT_EQ(error.systemErrno, EEXIST);
}

// The three arrangements fail at the same stage, opening the parent, and only the errno tells them
// apart. The link leads to a real folder of mode 0700, so ENOTDIR shows that the link itself is
// refused, not its target.
TEST_F(StderrSpoolTest, RefusesASessionFolderThatIsNotPrivateOrIsALink) {
  struct FolderCase {
    std::string name;
    std::function<void()> arrange;
    int errnoValue;
  };
  const std::vector<FolderCase> cases = {
      {"missing", [&] { std::filesystem::remove(session()); }, ENOENT},
      {"shared", [&] { ASSERT_EQ(::chmod(session().c_str(), 0755), 0); }, EACCES},
      {"link",
       [&] {
         std::filesystem::create_directory(folder_ / "elsewhere");
         ASSERT_EQ(::chmod((folder_ / "elsewhere").c_str(), 0700), 0);
         std::filesystem::remove(session());
         std::filesystem::create_directory_symlink(folder_ / "elsewhere", session());
       },
       ENOTDIR},
  };
  for (const FolderCase& folderCase : cases) {
    SCOPED_TRACE(folderCase.name);
    // Each case starts from a proper private folder, whatever the one before left. remove_all
    // deletes a symbolic link itself and does not follow it.
    std::filesystem::remove_all(session());
    std::filesystem::create_directory(session());
    ASSERT_EQ(::chmod(session().c_str(), 0700), 0);
    folderCase.arrange();
    Error error;
    std::string stage;
    EXPECT_FALSE(OstrelHelperStderrSpool::create(location(), 1024, environment(), &error, &stage));
    EXPECT_EQ(stage, stderr_spool_stage::kOpenParent);
    EXPECT_EQ(error.systemErrno, folderCase.errnoValue);
  }
}

TEST_F(StderrSpoolTest, SynchronisesAfter64KiBAfterASecondAndWhenTruncated) {
  // The fault is bound to a file called "none", so nothing fails here and the wrapper serves to
  // count the calls.
  ostrel::testing::FaultInjectingFileOperations files(Fault{FaultCall::Fsync, "none", 1, 0, 0, 0});
  auto spool = createSpool(1'000'000, &files);
  // One byte short of 64 KiB (65,536); the single byte after it reaches the threshold and brings
  // the first synchronisation.
  spool->appendData(pattern(65'535));
  EXPECT_EQ(files.calls(FaultCall::Fsync), 0);
  spool->appendData("x");
  EXPECT_EQ(files.calls(FaultCall::Fsync), 1);
  // The clock has stood still since that synchronisation, so 0.999 is not yet due and the further
  // 0.001 completes the second. An append triggers the check; advancing the clock alone does not
  // write.
  spool->appendData("y");
  clock_.advance(0.999);
  spool->appendData("z");
  EXPECT_EQ(files.calls(FaultCall::Fsync), 1);
  clock_.advance(0.001);
  spool->appendData("w");
  EXPECT_EQ(files.calls(FaultCall::Fsync), 2);
  // The file already holds 65,539 bytes, so this passes the cap of 1,000,000. It is due by size
  // and by truncation, yet only one synchronisation follows; finish then adds the last one.
  spool->appendData(pattern(1'000'000));
  EXPECT_EQ(files.calls(FaultCall::Fsync), 3);
  spool->finish();
  EXPECT_EQ(files.calls(FaultCall::Fsync), 4);
}

struct SpoolFaultCase {
  std::string name;
  Fault fault;
  std::string stage;  // "" for no failure
  int code;
  std::size_t fileBytes;  // what the file holds in the end
};

class StderrSpoolFaultTest : public StderrSpoolTest, public ::testing::WithParamInterface<SpoolFaultCase> {};

// Three chunks of 100 bytes into a 256-byte file (185 bytes of output fit).
TEST_P(StderrSpoolFaultTest, LatchesTheFirstFailureAndKeepsWhatWasWritten) {
  const SpoolFaultCase& testCase = GetParam();
  FaultInjectingFileOperations files(testCase.fault);
  Error error;
  std::string stage;
  // Calls create directly instead of createSpool, since the protect case expects no spool and
  // needs the error and stage.
  auto spool = OstrelHelperStderrSpool::create(location(), 256, environment(&files), &error, &stage);
  // Setting the file's mode is part of creation, so this failure comes back from create. The other
  // cases appear only while writing, synchronising or closing, and are read from the failure
  // summary.
  if (testCase.stage == stderr_spool_stage::kProtect) {
    EXPECT_FALSE(spool);
    EXPECT_EQ(stage, testCase.stage);
    EXPECT_EQ(error.systemErrno, testCase.code);
    return;
  }
  ASSERT_TRUE(spool);
  // The first chunk fits whole, the second is cut to 85 bytes and followed by the note, and the
  // third is dropped. A run without faults therefore makes three writes, of 100, 85 and 71 bytes,
  // which is why the note is write 3.
  for (int chunk = 0; chunk < 3; ++chunk) spool->appendData(pattern(100));
  spool->finish();

  if (testCase.stage.empty()) {
    EXPECT_FALSE(spool->failureSummary());
    EXPECT_THAT(log_.lines(), IsEmpty());
  } else {
    ASSERT_TRUE(spool->failureSummary());
    EXPECT_EQ(spool->failureSummary()->toJson(),
              (Json{{"domain", kSystemErrorDomain}, {"code", testCase.code}, {"stage", testCase.stage}}));
    // Exactly one line: the appends and the finish that follow a failure must not log it again.
    EXPECT_THAT(log_.lines(), ElementsAre("Ostrel helper stderr spool IO failure: " + testCase.stage + " (" +
                                          std::to_string(testCase.code) + ")"));
  }
  EXPECT_EQ(readWhole(log()).size(), testCase.fileBytes);
  // The count must match the real size of the file even after a write that was only partly done.
  EXPECT_EQ(spool->bytesWritten(), testCase.fileBytes);
}

// Ties the fault to the log file, so calls on other files do not use up nth. Mind the order: this
// helper takes error before repeat, while Fault holds repeat before error.
Fault fault(FaultCall call, int nth, int error, int repeat = 1, std::size_t shortWrite = 0) {
  return Fault{call, std::string(kLogName), nth, repeat, error, shortWrite};
}

// With writes of at most 30 bytes the first chunk takes four (30, 30, 30, 10) and the fifth starts
// the second chunk, so write 6 fails with 130 bytes in the file. EINTR and short writes are
// carried on until all 256 bytes are there. A failed synchronisation or close loses none of the
// bytes already written.
INSTANTIATE_TEST_SUITE_P(
    Faults, StderrSpoolFaultTest,
    ::testing::Values(SpoolFaultCase{"mode_not_set", fault(FaultCall::Fchmod, 1, EPERM), "protect_stderr", EPERM, 0},
                      SpoolFaultCase{"disk_full_at_once", fault(FaultCall::Write, 1, ENOSPC), "write_stderr", ENOSPC,
                                     0},
                      // Writes of at most 30 bytes: the second chunk fails after its first 30, and the
                      // file's real size counts. Then the note after a full prefix fails.
                      SpoolFaultCase{"disk_full_after_a_short_write", fault(FaultCall::Write, 6, ENOSPC, 1, 30),
                                     "write_stderr", ENOSPC, 130},
                      SpoolFaultCase{"note_not_written", fault(FaultCall::Write, 3, EIO), "write_stderr_cap", EIO, 185},
                      SpoolFaultCase{"synchronisation_fails", fault(FaultCall::Fsync, 1, EIO), "sync_stderr", EIO, 256},
                      SpoolFaultCase{"close_fails", fault(FaultCall::Close, 1, EIO), "close_stderr", EIO, 256},
                      SpoolFaultCase{"interrupted_writes", fault(FaultCall::Write, 1, EINTR, 50), "", 0, 256},
                      SpoolFaultCase{"interrupted_synchronisation", fault(FaultCall::Fsync, 1, EINTR, 20), "", 0, 256},
                      SpoolFaultCase{"short_writes", fault(FaultCall::Write, 1, 0, 1, 7), "", 0, 256}),
    [](const ::testing::TestParamInfo<SpoolFaultCase>& parameter) { return parameter.param.name; });

// --- The asynchronous front -------------------------------------------------------

TEST_F(StderrSpoolTest, FrontWritesEveryAcceptedChunkInOrderAndReportsIt) {
  // The 8 MiB cap is far above the output here, so the file does not truncate. The 200 lines come
  // to 1,690 bytes, and with 256 bytes of queue cost for each chunk to 52,890. That is below the
  // queue's 262,144 even if the writer takes nothing meanwhile.
  OstrelAsyncHelperStderrSpool spool(location(), 8'388'608, environment());
  std::string given;
  for (int chunk = 0; chunk < 200; ++chunk) {
    const std::string bytes = "line " + std::to_string(chunk) + "\n";
    given += bytes;
    spool.appendData(bytes);
  }
  const Json completion = finish(spool);
  EXPECT_EQ(readWhole(log()), given);
  // truncated is reported as a number and queueOverflow as a boolean, and a run without failure
  // gives an empty object instead of leaving the key out.
  EXPECT_EQ(completion, (Json{{"bytesWritten", given.size()},
                              {"truncated", 0},
                              {"failureSummary", Json::object()},
                              {"droppedBytes", 0},
                              {"queueOverflow", false}}));
}

TEST_F(StderrSpoolTest, FrontRefusesAnOversizedChunkAndEverythingAfterIt) {
  OstrelAsyncHelperStderrSpool spool(location(), 8'388'608, environment());
  spool.appendData("before\n");
  // Larger than the whole queue of 262,144 bytes, so it is refused however fast the writer is.
  spool.appendData(pattern(300'000));
  // One byte would fit, but after the first refusal nothing more is accepted; otherwise the log
  // would have a hidden gap. It still counts as dropped: 300,000 + 1.
  spool.appendData("x");
  const Json completion = finish(spool);
  // Comes after the completion and must not reach the file.
  spool.appendData("late");
  EXPECT_EQ(readWhole(log()), "before\n" + std::string(kStderrQueueLimitNote));
  EXPECT_EQ(completion["truncated"], 1);
  EXPECT_EQ(completion["queueOverflow"], true);
  EXPECT_EQ(completion["droppedBytes"], 300'001);
  EXPECT_EQ(completion["bytesWritten"], 7 + kStderrQueueLimitNote.size());
}

// The 208 accepted chunks take 208 x 1,256 = 261,248 bytes of the queue, and one more would make
// 262,504. The chunk held in its write still counts against the queue, since exactly 208 are kept
// in all.
TEST_F(StderrSpoolTest, FrontOverflowsWhenTheDiskFallsBehindAndCountsEveryRefusedByte) {
  // Declared before the spool, so it is destroyed after it and the writer can use it to the end.
  GatedFileOperations files;  // holds the writer in its first write
  OstrelAsyncHelperStderrSpool spool(location(), 8'388'608, environment(&files));
  // Each 1,000-byte chunk costs 1,256: 208 fit in 262,144.
  const std::string chunk = pattern(1000);
  for (int index = 0; index < 300; ++index) spool.appendData(chunk);
  // The gate must open before finish, which waits for the writer held behind it.
  files.open();
  const Json completion = finish(spool);
  const std::string text = readWhole(log());
  std::string expected;
  for (int index = 0; index < 208; ++index) expected += chunk;
  EXPECT_EQ(text, expected + std::string(kStderrQueueLimitNote));
  EXPECT_EQ(completion["droppedBytes"], 92 * 1000);
  EXPECT_EQ(completion["queueOverflow"], true);
  EXPECT_EQ(completion["truncated"], 1);
}

TEST_F(StderrSpoolTest, FrontWithoutAFileReportsWhyAndDiscardsItsChunks) {
  // Without the parent folder the file cannot be created. The constructor still gives a usable
  // front, which takes chunks and completes with the reason.
  std::filesystem::remove(session());
  OstrelAsyncHelperStderrSpool spool(location(), 8'388'608, environment());
  spool.appendData("lost");
  const Json completion = finish(spool);
  EXPECT_EQ(completion["bytesWritten"], 0);
  // Bytes discarded for want of a file are not counted as dropped; that count is for chunks the
  // queue refused.
  EXPECT_EQ(completion["droppedBytes"], 0);
  EXPECT_EQ(completion["failureSummary"]["chain"][0], (Json{{"domain", kSystemErrorDomain}, {"code", ENOENT}}));
  EXPECT_THAT(log_.lines(),
              ElementsAre("Ostrel async stderr spool could not be created (" + std::to_string(ENOENT) + ")"));
}

TEST_F(StderrSpoolTest, FrontReportsAFailureOfTheFile) {
  // The second write is the second chunk, because the front passes chunks on one by one without
  // joining them.
  FaultInjectingFileOperations files(fault(FaultCall::Write, 2, ENOSPC));
  OstrelAsyncHelperStderrSpool spool(location(), 8'388'608, environment(&files));
  spool.appendData("kept\n");
  spool.appendData("lost\n");
  const Json completion = finish(spool);
  EXPECT_EQ(completion["failureSummary"],
            (Json{{"domain", kSystemErrorDomain}, {"code", ENOSPC}, {"stage", "write_stderr"}}));
  // Just the five bytes of "kept\n"; the failed chunk adds nothing to the count or the file.
  EXPECT_EQ(completion["bytesWritten"], 5);
  EXPECT_EQ(readWhole(log()), "kept\n");
}

}  // namespace
}  // namespace ostrel::studio::testing
