/*
 * Checks the file primitives that create, publish and locate private files, on a real temporary
 * folder. Failures that are hard to provoke there are injected through FailingFileOperations,
 * which the functions accept in place of the system calls and which also counts the calls made.
 * The tests look at both sides of an outcome: the returned result with its error number and step,
 * and what is on disk afterwards. Two tests at the end check pure functions for path containment
 * and file system types.
 */
#include "imaging/delivery/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/imaging/delivery/failing_file_operations.h"
#include "tests/support/file_reading.h"
#include "tests/support/file_writing.h"
#include "tests/support/temporary_folder.h"

namespace ostrel {
namespace {

using testing::FailingFileOperations;
using testing::TemporaryFolder;
using Call = FailingFileOperations::Call;

// 39 bytes, so with writes limited to 7 bytes a complete file takes six of them: five of 7 and one
// of 4.
const std::string kContents = "contents that take several short writes";

class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override { folderFd_ = UniqueFd(::open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

  TemporaryFolder folder_;
  // Declared after the folder and so destroyed before it: the descriptor is released while the
  // folder object still exists.
  UniqueFd folderFd_;
};

TEST_F(PrivateFiles, NewFileIsPrivateCompleteAndIndependentOfTheUmask) {
  // The two masks are the extremes: 0 removes no permission bits and 0777 removes all of them, yet
  // both files must end up with mode 0600. The mask belongs to the whole process, so nothing may
  // return before it is restored; EXPECT continues after a failure, where ASSERT would leave the
  // test.
  const mode_t previous = ::umask(0);
  FailingFileOperations files;
  files.limitWritesTo(7);               // partial writes must be continued
  files.failAt(Call::Write, 2, EINTR);  // an interrupted write is retried
  Error error;
  // A start value that is neither 0 nor a real error number, so the 0 expected later shows that
  // success resets the field.
  error.systemErrno = -1;
  EXPECT_TRUE(writeNewPrivateFileInFolder(folderFd_.get(), "a", asBytes(kContents), &error, files));
  ::umask(0777);
  EXPECT_TRUE(writeNewPrivateFileInFolder(folderFd_.get(), "empty", {}, &error, files));
  ::umask(previous);
  EXPECT_EQ(error.systemErrno, 0);
  EXPECT_EQ(testing::readWholeBytes(folder_ / "a"), std::vector<std::uint8_t>(kContents.begin(), kContents.end()));
  EXPECT_EQ(testing::modeOf(folder_ / "a"), 0600u);
  EXPECT_EQ(testing::modeOf(folder_ / "empty"), 0600u);
  // Both files went through the same object, so its count covers both and allows at least one
  // fsync for each.
  EXPECT_GE(files.calls(Call::Fsync), 2);
}

TEST_F(PrivateFiles, ExistingNamesAndLinksAreNeverReplacedOrFollowed) {
  testing::writeFile(folder_ / "taken", "original");
  // The link's target does not exist. An open that followed the link would create it, which the
  // last check of this test rules out.
  std::filesystem::create_symlink(folder_ / "target", folder_ / "link");
  Error error;
  PrivateWriteStep step = PrivateWriteStep::None;
  EXPECT_FALSE(
      writeNewPrivateFileInFolder(folderFd_.get(), "taken", asBytes(kContents), &error, systemFileOperations(), &step));
  EXPECT_EQ(error.systemErrno, EEXIST);
  EXPECT_EQ(step, PrivateWriteStep::Create);
  EXPECT_EQ(testing::readWholeBytes(folder_ / "taken"),
            (std::vector<std::uint8_t>{'o', 'r', 'i', 'g', 'i', 'n', 'a', 'l'}));
  EXPECT_FALSE(writeNewPrivateFileInFolder(folderFd_.get(), "link", asBytes(kContents), &error));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "target"));
}

TEST_F(PrivateFiles, EachFailingStepReportsItsError) {
  struct Case {
    Call call;
    int nth;
    // The errno to inject. The row with 0 stands for a write that makes no progress and sets no
    // error; it must be reported as EIO, since 0 would read as success.
    int number;
    PrivateWriteStep step;
    int reported;
  };
  const Case cases[] = {
      {Call::OpenAt, 1, EACCES, PrivateWriteStep::Create, EACCES},
      {Call::Fchmod, 1, EPERM, PrivateWriteStep::Secure, EPERM},
      {Call::Write, 1, ENOSPC, PrivateWriteStep::Write, ENOSPC},
      {Call::Write, 2, EIO, PrivateWriteStep::Write, EIO},
      {Call::Write, 1, 0, PrivateWriteStep::Write, EIO},  // a write that makes no progress without an error
      {Call::Fsync, 1, EIO, PrivateWriteStep::Synchronize, EIO},
      {Call::Close, 1, EDQUOT, PrivateWriteStep::Close, EDQUOT},
  };
  int index = 0;
  for (const Case& c : cases) {
    // A new object for each case, so the call counts behind "nth" start again.
    FailingFileOperations files;
    // Without the limit one write could take all 39 bytes, and the case that fails the second
    // write would never fail.
    files.limitWritesTo(7);
    files.failAt(c.call, c.nth, c.number);
    Error error;
    PrivateWriteStep step = PrivateWriteStep::None;
    // A name of its own for each case, so that nothing an earlier case left behind can turn the
    // expected error into EEXIST.
    const std::string name = "f" + std::to_string(index++);
    EXPECT_FALSE(writeNewPrivateFileInFolder(folderFd_.get(), name, asBytes(kContents), &error, files, &step)) << name;
    EXPECT_EQ(step, c.step) << name;
    EXPECT_EQ(error.systemErrno, c.reported) << name;
  }
}

TEST_F(PrivateFiles, ExclusiveRenameNeverReplaces) {
  testing::writeFile(folder_ / "staged", "new");
  testing::writeFile(folder_ / "published", "old");
  Error error;
  EXPECT_FALSE(renameExclusively(folderFd_.get(), "staged", folderFd_.get(), "published", &error));
  EXPECT_EQ(error.systemErrno, EEXIST);
  EXPECT_EQ(testing::readWholeBytes(folder_ / "published"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "staged"));

  // A file system without RENAME_NOREPLACE: link and unlink, still exclusive.
  FailingFileOperations noFlag;
  // With 0 as the count the refusal applies to both renames below, as the two link calls counted
  // afterwards show.
  noFlag.failAt(Call::Rename, 0, EINVAL);
  EXPECT_FALSE(renameExclusively(folderFd_.get(), "staged", folderFd_.get(), "published", &error, noFlag));
  // The error must be the link's EEXIST, not the EINVAL that led to the fallback.
  EXPECT_EQ(error.systemErrno, EEXIST);
  EXPECT_EQ(testing::readWholeBytes(folder_ / "published"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_TRUE(renameExclusively(folderFd_.get(), "staged", folderFd_.get(), "fresh", &error, noFlag));
  EXPECT_EQ(noFlag.calls(Call::LinkAt), 2);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "staged"));
  EXPECT_EQ(testing::readWholeBytes(folder_ / "fresh"), (std::vector<std::uint8_t>{'n', 'e', 'w'}));

  // Other refusals get no fallback.
  FailingFileOperations denied;
  denied.failAt(Call::Rename, 0, EACCES);
  EXPECT_FALSE(renameExclusively(folderFd_.get(), "fresh", folderFd_.get(), "other", &error, denied));
  EXPECT_EQ(error.systemErrno, EACCES);
  EXPECT_EQ(denied.calls(Call::LinkAt), 0);
}

TEST_F(PrivateFiles, LocalDirectoryOpening) {
  Error error;
  EXPECT_TRUE(openLocalDirectory(folder_.path(), &error));
  EXPECT_FALSE(openLocalDirectory("relative/path", &error));
  EXPECT_EQ(error.systemErrno, EINVAL);
  std::filesystem::create_symlink(folder_.path(), folder_ / "link");
  EXPECT_FALSE(openLocalDirectory(folder_ / "link", &error));
  // Linux says ENOTDIR with O_DIRECTORY.
  EXPECT_TRUE(error.systemErrno == ELOOP || error.systemErrno == ENOTDIR) << error.systemErrno;
  testing::writeFile(folder_ / "file", "x");
  EXPECT_FALSE(openLocalDirectory(folder_ / "file", &error));
  EXPECT_EQ(error.systemErrno, ENOTDIR);
  FailingFileOperations network;
  network.setVolumeLocality(VolumeLocality::NotLocal);
  EXPECT_FALSE(openLocalDirectory(folder_.path(), &error, network));
  EXPECT_EQ(error.systemErrno, EINVAL);

  // A parent reached through a link is fine; the real path resolves it.
  std::filesystem::create_directory(folder_ / "inner");
  UniqueFd inner = openLocalDirectory(folder_ / "link" / "inner", &error);
  ASSERT_TRUE(inner);
  // Compared with the canonical path because the temporary folder may itself be reached through a
  // link.
  EXPECT_EQ(realPathForDescriptor(inner.get()), std::filesystem::canonical(folder_ / "inner"));
}

TEST(PathContainment, FolderContainsItselfAndWhatLiesBelow) {
  // A text prefix is not enough: "/a/b" starts "/a/bc" but does not contain it, so the match has
  // to end at a component boundary. The root is special because it already ends in a slash.
  struct Case {
    const char* folder;
    const char* other;
    bool contains;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true}, {"/a/b", "/a/b/c", true}, {"/a/b", "/a/bc", false},
      {"/a/b", "/a", false},  {"/", "/anything", true}, {"/a/b/c", "/a/b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pathContainsPath(c.folder, c.other), c.contains) << c.folder << " " << c.other;
  }
}

TEST(RemoteFileSystems, NetworkAndUserSpaceFileSystemsAreNotLocal) {
  EXPECT_TRUE(isRemoteFileSystemType(0x6969));       // NFS
  // The top bit is set, so this value does not fit a signed 32-bit integer; a narrowed or
  // sign-extended copy would no longer compare equal.
  EXPECT_TRUE(isRemoteFileSystemType(0xFF534D42));   // CIFS
  EXPECT_TRUE(isRemoteFileSystemType(0x65735546));   // FUSE
  EXPECT_FALSE(isRemoteFileSystemType(0xEF53));      // ext4
  EXPECT_FALSE(isRemoteFileSystemType(0x01021994));  // tmpfs
}

}  // namespace
}  // namespace ostrel
