// The receiver's private file routines and its event journal under injected
// file-system faults: a failure is reported with its error, a JSON document
// never sits truncated under its name, and what the code retries (EINTR
// storms, short writes) ends with every byte in place.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/system_error.h"
#include "receiver/records/event_journal.h"
#include "receiver/records/evidence_manifest.h"
#include "receiver/records/private_files.h"
#include "tests/faults/fault_injection.h"
#include "tests/faults/tree_snapshot.h"
#include "tests/support/file_writing.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::receiver {
namespace {

using ostrel::testing::Fault;
using ostrel::testing::FaultCall;
using ostrel::testing::FaultInjectingFileOperations;
using ostrel::testing::kUnnamedFileLabel;
using ostrel::testing::TemporaryFolder;

// Bytes are kept as stored, white space included. A path that cannot be opened gives an empty
// string, which then fails the comparison.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Long enough that a short-write fault splits it many times.
std::string evidenceText() {
  // Rows 0 to 9 take 6 bytes, 10 to 99 take 7, 100 to 999 take 8 and the rest 9: 60 + 630 + 7200 +
  // 9000 = 16,890 bytes. Pieces of 333 bytes then need 51 writes. The text has no line break,
  // which lets the journal test count records by their newlines.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "row " + std::to_string(i) + ";";
  return text;
}

Json documentValue() { return Json{{"outcome", "complete"}, {"rows", evidenceText()}}; }

constexpr int kStorm = 100;  // consecutive interrupted calls

struct FaultRow {
  const char* name;
  Fault fault;
  int errnoExpected;  // 0: the routine must succeed with every byte written
};

// The faults are aimed at the file under its own name, as the bytes go straight into it. After a
// failure the test checks the report and makes no demand on what is left in the folder.
TEST(ReceiverFileFaults, EvidenceFileReportsTheErrorOrHoldsEveryByte) {
  // The numbers in a fault say at which matching call it begins and for how many calls it lasts;
  // then come the errno and, where given, the length of a short write. In the second row the first
  // write stores 512 bytes and the second fails with EIO, so the error arrives when part of the
  // text is already in the file.
  const FaultRow rows[] = {
      {"no space at the first write", {FaultCall::Write, "evidence.bin", 1, 1, ENOSPC}, ENOSPC},
      {"I/O error after a short first write", {FaultCall::Write, "evidence.bin", 2, 1, EIO, 512}, EIO},
      {"I/O error when closing", {FaultCall::Close, "evidence.bin", 1, 1, EIO}, EIO},
      {"mode cannot be set", {FaultCall::Fchmod, "evidence.bin", 1, 1, EPERM}, EPERM},
      {"EINTR storm", {FaultCall::Write, "evidence.bin", 1, kStorm, EINTR}, 0},
      {"short writes", {FaultCall::Write, "evidence.bin", 1, 1, 0, 333}, 0},
  };
  const std::string text = evidenceText();
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    TemporaryFolder folder;
    FaultInjectingFileOperations files(row.fault);
    Error error;
    const std::string path = (folder / "evidence.bin").string();
    const bool written = writeNewPrivateFileAtPathAndSync(asBytes(text), path, &error, files);
    // Shows that the fault took effect. Without this, a label that matches no call would let the
    // success rows pass untested.
    EXPECT_GT(files.changedCalls(), 0);
    if (row.errnoExpected == 0) {
      EXPECT_TRUE(written) << error.debugString();
      EXPECT_EQ(readText(path), text);
    } else {
      EXPECT_FALSE(written);
      EXPECT_EQ(error.domain, kSystemErrorDomain);
      EXPECT_EQ(error.code, row.errnoExpected);
    }
  }
}

TEST(ReceiverFileFaults, JSONDocumentAppearsWholeOrNotAtAll) {
  // Writes and fsync are hit on a file that has no name yet, and the link fault on
  // "manifest.json": the document is completed first and gets its name last. That order is why a
  // fault at an earlier step cannot leave a partial document under the name.
  const std::string unnamed(kUnnamedFileLabel);
  const FaultRow rows[] = {
      {"no space at the first write", {FaultCall::Write, unnamed, 1, 1, ENOSPC}, ENOSPC},
      {"no space after a short first write", {FaultCall::Write, unnamed, 2, 1, ENOSPC, 97}, ENOSPC},
      {"fsync fails", {FaultCall::Fsync, unnamed, 1, 1, EIO}, EIO},
      {"link fails", {FaultCall::Link, "manifest.json", 1, 1, EIO}, EIO},
      {"EINTR storm on writes", {FaultCall::Write, unnamed, 1, kStorm, EINTR}, 0},
      {"EINTR storm on fsync", {FaultCall::Fsync, unnamed, 1, kStorm, EINTR}, 0},
      {"short writes", {FaultCall::Write, unnamed, 1, 1, 0, 97}, 0},
  };
  const std::string expected = *indentedJSON(documentValue(), nullptr);
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    TemporaryFolder folder;
    FaultInjectingFileOperations files(row.fault);
    const std::filesystem::path path = folder / "manifest.json";
    Error error;
    const bool written = writePrivateJSONFile(documentValue(), path.string(), &error, files);
    EXPECT_GT(files.changedCalls(), 0);
    if (row.errnoExpected == 0) {
      EXPECT_TRUE(written) << error.debugString();
      EXPECT_EQ(readText(path), expected);
    } else {
      EXPECT_FALSE(written);
      EXPECT_EQ(error.code, row.errnoExpected);
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
      EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    }
  }
}

TEST(ReceiverFileFaults, JSONDocumentNeverReplacesOrFollowsWhatIsAtItsName) {
  enum class Existing { File, Link, DanglingLink, FIFO };
  for (const Existing existing : {Existing::File, Existing::Link, Existing::DanglingLink, Existing::FIFO}) {
    SCOPED_TRACE(static_cast<int>(existing));
    TemporaryFolder folder;
    const std::filesystem::path path = folder / "identity.json";
    ostrel::testing::writeFile(folder / "victim", "earlier");
    switch (existing) {
      case Existing::File:
        ostrel::testing::writeFile(path, "earlier");
        break;
      case Existing::Link:
        std::filesystem::create_symlink(folder / "victim", path);
        break;
      case Existing::DanglingLink:
        // Following this link with a creating open would make "missing" appear, which the later
        // snapshot would show as an extra entry.
        std::filesystem::create_symlink(folder / "missing", path);
        break;
      case Existing::FIFO:
        // Opening a FIFO for writing waits for a reader, and there is none, so a writer that
        // opened the name could hang here.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
    }
    // Taken after the entry is set up. The inode is part of the comparison, so a replacement with
    // equal content would still be noticed, and so would a leftover temporary file.
    const auto before = ostrel::testing::snapshotTree(folder.path());
    Error error;
    EXPECT_FALSE(writePrivateJSONFile(documentValue(), path.string(), &error));
    EXPECT_EQ(error.code, EEXIST);
    EXPECT_EQ(ostrel::testing::snapshotTree(folder.path()), before);
  }
}

TEST(ReceiverFileFaults, FsyncPathRetriesInterruptsAndReportsErrors) {
  const FaultRow rows[] = {
      {"EIO", {FaultCall::Fsync, "file", 1, 1, EIO}, EIO},
      {"EINTR storm", {FaultCall::Fsync, "file", 1, kStorm, EINTR}, 0},
  };
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    TemporaryFolder folder;
    ostrel::testing::writeFile(folder / "file", "x");
    FaultInjectingFileOperations files(row.fault);
    Error error;
    EXPECT_EQ(fsyncPath((folder / "file").string(), &error, files), row.errnoExpected == 0);
    EXPECT_EQ(error.code, row.errnoExpected);
  }
}

TEST(ReceiverFileFaults, JournalLatchesTheFailureOrWritesEveryRecord) {
  // A failure has two numbers: the journal's own code for the step (2 creating, 8 appending, 9
  // synchronising, 10 closing) and the errno beneath it.
  struct JournalRow {
    const char* name;
    Fault fault;
    int code;  // 0: the journal must close cleanly with every record
    int systemErrno;
  };
  const JournalRow rows[] = {
      {"no space at the first append", {FaultCall::Write, "events.jsonl", 1, 1, ENOSPC}, 8, ENOSPC},
      {"I/O error at the second append", {FaultCall::Write, "events.jsonl", 2, 1, EIO}, 8, EIO},
      {"fsync fails before the request", {FaultCall::Fsync, "events.jsonl", 1, 1, EIO}, 9, EIO},
      {"close fails", {FaultCall::Close, "events.jsonl", 1, 1, EIO}, 10, EIO},
      {"cannot be created", {FaultCall::Open, "events.jsonl", 1, 1, ENOSPC}, 2, ENOSPC},
      {"EINTR storm on writes", {FaultCall::Write, "events.jsonl", 1, kStorm, EINTR}, 0, 0},
      {"EINTR storm on fsync", {FaultCall::Fsync, "events.jsonl", 1, kStorm, EINTR}, 0, 0},
      {"short writes", {FaultCall::Write, "events.jsonl", 1, 1, 0, 5}, 0, 0},
  };
  const Json batch = Json::array({{{"event", "first"}, {"note", evidenceText()}}, {{"event", "second"}}});
  for (const JournalRow& row : rows) {
    SCOPED_TRACE(row.name);
    TemporaryFolder folder;
    FaultInjectingFileOperations files(row.fault);
    const std::string path = (folder / "events.jsonl").string();
    Error error;
    auto journal = OstrelPrivateEventJournal::create(path, "S0000001", &error, files);
    bool clean = journal != nullptr;
    if (journal) {
      // The chain stops at the first failure, which keeps that failure in error. With the fsync
      // fault the first append succeeds, the synchronisation gives code 9 and the second append is
      // not tried.
      clean = journal->appendEvents(batch, &error) && journal->synchronizeWithoutClosing(&error) &&
              journal->appendEvents(batch, &error);
      // The journal is closed after a failure too, but into an error of its own, so that the
      // answer of the close cannot replace the earlier one. It counts only when the steps before
      // it succeeded, as in the close row.
      Error closeError;
      const bool closed = journal->synchronizeAndClose(&closeError);
      if (clean) {
        clean = closed;
        error = closeError;
      }
    }
    EXPECT_GT(files.changedCalls(), 0);
    if (row.code == 0) {
      // Has to stop the test on failure, as the lines below use journal, which may be null.
      ASSERT_TRUE(clean) << error.debugString();
      const std::string text = readText(path);
      // The journal's count must be of stored bytes: pieces of 5 bytes or repeated calls may not
      // be counted twice or left out.
      EXPECT_EQ(static_cast<std::uint64_t>(text.size()), journal->bytesWritten());
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
      // Numbering has to run on across batches: restarted for each batch of two, it could not
      // reach 3 whether it began at 0 or 1.
      EXPECT_NE(text.find("\"sequence\":3"), std::string::npos);
    } else {
      EXPECT_FALSE(clean);
      EXPECT_EQ(error.domain, kPrivateEventJournalErrorDomain);
      EXPECT_EQ(error.code, row.code);
      EXPECT_EQ(error.systemErrno, row.systemErrno);
      if (journal) {
        // The first failure stays the journal's answer.
        Error later;
        // By now the journal has also been closed, and it still has to answer with the first code;
        // after the failed close that is 10.
        EXPECT_FALSE(journal->appendEvents(batch, &later));
        EXPECT_EQ(later.code, row.code);
      }
    }
  }
}

// File operations that also refuse to move anything to `refusedName`: with
// a failing folder synchronisation, the manifest can then not be withdrawn.
class RefusingRename final : public FaultInjectingFileOperations {
 public:
  RefusingRename(Fault fault, std::string refusedName)
      : FaultInjectingFileOperations(std::move(fault)), refusedName_(std::move(refusedName)) {}
  int renameAtNoReplace(int fromFd, const char* from, int toFd, const char* to) override {
    // The last path component decides, so the folder in front of it does not matter. A refused
    // move returns before the base class sees it; others go on to the row's own fault.
    if (std::filesystem::path(to).filename() == refusedName_) {
      errno = EIO;
      return -1;
    }
    return FaultInjectingFileOperations::renameAtNoReplace(fromFd, from, toFd, to);
  }

 private:
  std::string refusedName_;
};

// Both placements of the manifest under faults: a folder is finished (a whole
// "manifest.json" made durable with its folder) or it has no manifest under
// that name, except when even the withdrawal fails, which is reported.
TEST(ReceiverFileFaults, ManifestCommitFinishesTheFolderOrLeavesItUnfinished) {
  struct CommitRow {
    const char* name;
    ManifestPlacement placement;
    Fault fault;
    bool withdrawalRefused;
    ManifestCommit result;
    bool committedName;    // "manifest.json" is there afterwards
    bool uncommittedName;  // "manifest-uncommitted.json" is there afterwards
  };
  using enum ManifestPlacement;
  using enum ManifestCommit;
  const std::string unnamed(kUnnamedFileLabel);
  // Direct puts the manifest under its final name, then synchronises it and the folder; a failure
  // after the naming has to move it to the uncommitted name. Staged begins under the uncommitted
  // name and is renamed only after its fsync, so a failure up to that rename needs no withdrawal
  // and counts as NotWritten.
  const CommitRow rows[] = {
      {"direct, no space", Direct, {FaultCall::Write, unnamed, 1, 1, ENOSPC}, false, NotWritten, false, false},
      {"direct, manifest fsync fails",
       Direct,
       {FaultCall::Fsync, "manifest.json", 1, 1, EIO},
       false,
       Withdrawn,
       false,
       true},
      {"direct, folder fsync fails", Direct, {FaultCall::Fsync, "cycle", 1, 1, EIO}, false, Withdrawn, false, true},
      {"direct, folder fsync and withdrawal fail",
       Direct,
       {FaultCall::Fsync, "cycle", 1, 1, EIO},
       true,
       WithdrawFailed,
       true,
       false},
      {"direct, EINTR storm on the folder fsync",
       Direct,
       {FaultCall::Fsync, "cycle", 1, kStorm, EINTR},
       false,
       Committed,
       true,
       false},
      {"staged, no space", Staged, {FaultCall::Write, unnamed, 1, 1, ENOSPC}, false, NotWritten, false, false},
      {"staged, staged fsync fails",
       Staged,
       {FaultCall::Fsync, "manifest-uncommitted.json", 1, 1, EIO},
       false,
       NotWritten,
       false,
       true},
      {"staged, rename fails", Staged, {FaultCall::Rename, "manifest.json", 1, 1, EIO}, false, NotWritten, false, true},
      {"staged, folder fsync fails", Staged, {FaultCall::Fsync, "cycle", 1, 1, EIO}, false, Withdrawn, false, true},
      {"staged, folder fsync and withdrawal fail",
       Staged,
       {FaultCall::Fsync, "cycle", 1, 1, EIO},
       true,
       WithdrawFailed,
       true,
       false},
      {"staged, EINTR storm on the folder fsync",
       Staged,
       {FaultCall::Fsync, "cycle", 1, kStorm, EINTR},
       false,
       Committed,
       true,
       false},
  };
  const std::string expected = *indentedJSON(documentValue(), nullptr);
  for (const CommitRow& row : rows) {
    SCOPED_TRACE(row.name);
    TemporaryFolder root;
    const std::filesystem::path folder = root / "cycle";
    std::filesystem::create_directory(folder);
    // The refusal is aimed at the name a withdrawal moves to. Staging under that name must use
    // another call, as the staged row with this refusal still has to get as far as the folder
    // fsync.
    RefusingRename files(row.fault, row.withdrawalRefused ? "manifest-uncommitted.json" : "");
    Error error;
    const ManifestCommit result =
        commitEvidenceManifest(documentValue(), folder.string(), row.placement, &error, files);
    EXPECT_GT(files.changedCalls(), 0);
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(error.message.empty(), result == Committed) << error.debugString();
    // No row expects both names at once, so a withdrawal has to move the manifest and not copy it.
    EXPECT_EQ(std::filesystem::exists(folder / "manifest.json"), row.committedName);
    EXPECT_EQ(std::filesystem::exists(folder / "manifest-uncommitted.json"), row.uncommittedName);
    // Whatever carries a manifest's name holds the whole document.
    for (const char* name : {"manifest.json", "manifest-uncommitted.json"}) {
      if (std::filesystem::exists(folder / name)) {
        EXPECT_EQ(readText(folder / name), expected) << name;
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::receiver
