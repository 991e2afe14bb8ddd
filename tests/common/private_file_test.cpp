/*
 * Checks how a private file is created, filled, synchronised and refused, working in a real
 * temporary folder. The fixture opens that folder and then narrows the umask; the tests hand its
 * descriptor and a bare name to writeNewPrivateFile or createPrivateFile and judge the outcome by
 * reading the same name back through folder_. Two tests route the calls through
 * FaultInjectingFileOperations to shorten, interrupt or fail chosen ones, while the refusal checks
 * pass systemFileOperations().
 */
#include "common/private_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/system_error.h"
#include "common/unique_fd.h"
#include "tests/faults/fault_injection.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::Fault;
using testing::FaultCall;
using testing::FaultInjectingFileOperations;

// Seventeen bytes, so a write cut after three leaves `{"p` on disk and fourteen bytes still to go.
constexpr std::string_view kContents = "{\"private\":true}\n";

// A file that cannot be opened gives an empty string, the same result as an empty file.
std::string readWhole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class PrivateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern must be a writable string and holds the
    // folder's real name only after the call.
    std::string pattern = (fs::temp_directory_path() / "ostrel-private-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    folderFd_ = UniqueFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folderFd_);
    // A umask that takes away the owner's write bit: only the mode set
    // through the descriptor can give the file 0600.
    previousMask_ = ::umask(0277);
  }
  // The umask belongs to the whole process, so it is put back for whatever runs after this test.
  void TearDown() override {
    ::umask(previousMask_);
    fs::remove_all(folder_);
  }

  // lstat looks at the name itself, so a symbolic link there would not be followed to its target.
  // The mask drops the file type bits: 0100600 becomes 0600.
  mode_t modeOf(const fs::path& path) const {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
  }

  fs::path folder_;
  UniqueFd folderFd_;
  mode_t previousMask_ = 0;
};

// Each sync policy makes exactly the synchronisations it names, and every
// one of them leaves the whole bytes under the name with mode 0600, even
// when the writes are cut short or interrupted.
TEST_F(PrivateFileTest, WritesTheWholeFileWithModeSixHundredAndSynchronisesAsAsked) {
  struct Case {
    std::string name;
    FileSync sync;
    Fault fault;
    int expectedSyncs;
  };
  const std::vector<Case> cases = {
      {"no sync", FileSync::none, Fault{}, 0},
      {"file only", FileSync::fileOnly, Fault{}, 1},
      {"file and folder", FileSync::fileAndFolder, Fault{}, 2},
      {"short writes", FileSync::fileOnly, Fault{FaultCall::Write, "", 1, 1, 0, 3}, 1},
      {"interrupted writes", FileSync::fileOnly, Fault{FaultCall::Write, "", 1, 4, EINTR, 0}, 1},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // The loop variable is a reference into the vector, so its address minus data() is the case's
    // index; looping by value would break this. Each case needs its own name because an existing
    // one is refused.
    const std::string name = "record-" + std::to_string(&testCase - cases.data());
    FaultInjectingFileOperations files(testCase.fault);
    Error error;
    // Starts at a step that would mean failure, so finding `none` afterwards proves that the
    // successful call set it.
    PrivateFileStep step = PrivateFileStep::create;
    ASSERT_TRUE(
        writeNewPrivateFile(folderFd_.get(), name, asBytes(kContents), testCase.sync, &error, files, &step))
        << error.debugString();
    EXPECT_EQ(step, PrivateFileStep::none);
    EXPECT_EQ(readWhole(folder_ / name), kContents);
    EXPECT_EQ(modeOf(folder_ / name), 0600u);
    // With fileAndFolder the count is 2, one for the file and one for the folder that holds its
    // name.
    EXPECT_EQ(files.calls(FaultCall::Fsync), testCase.expectedSyncs);
    // Makes sure the planned fault really happened; otherwise the short and interrupted cases
    // could pass as ordinary writes. The sum is 3 + 0 for the first, 0 + EINTR for the second and
    // zero for the cases without a fault.
    if (testCase.fault.call == FaultCall::Write && testCase.fault.shortWriteBytes + testCase.fault.error != 0) {
      EXPECT_GT(files.changedCalls(), 0);
    }
  }
}

// Whatever stands at the name is left as it was and nothing is written
// through it; a folder that has gone takes nothing.
TEST_F(PrivateFileTest, NeverReplacesOrFollowsWhatIsAlreadyThere) {
  struct Case {
    std::string name;
    // Puts the obstacle at `at`; `outside` is a folder of the case's own for a link to point into.
    std::function<void(const fs::path& at, const fs::path& outside)> plant;
    int errnoValue;
  };
  const std::vector<Case> cases = {
      {"a file", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "kept"; }, EEXIST},
      {"a link to a missing file",
       [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside / "target", at); }, EEXIST},
      {"a link to a file",
       [](const fs::path& at, const fs::path& outside) {
         std::ofstream(outside / "target") << "kept";
         fs::create_symlink(outside / "target", at);
       },
       EEXIST},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const fs::path outside = folder_ / ("outside-" + std::to_string(&testCase - cases.data()));
    fs::create_directory(outside);
    const fs::path at = folder_ / ("taken-" + std::to_string(&testCase - cases.data()));
    testCase.plant(at, outside);
    Error error;
    PrivateFileStep step = PrivateFileStep::none;
    EXPECT_FALSE(writeNewPrivateFile(folderFd_.get(), at.filename().string(), asBytes(kContents),
                                     FileSync::fileAndFolder, &error, systemFileOperations(), &step));
    EXPECT_EQ(step, PrivateFileStep::create);
    EXPECT_EQ(error.domain, kSystemErrorDomain);
    EXPECT_EQ(error.systemErrno, testCase.errnoValue);
    if (fs::exists(outside / "target")) {
      EXPECT_EQ(readWhole(outside / "target"), "kept");
    }
    // symlink_status does not follow links, so this check applies to the plain file case and skips
    // the two links.
    if (fs::is_regular_file(fs::symlink_status(at))) {
      EXPECT_EQ(readWhole(at), "kept");
    }
  }

  const fs::path gone = folder_ / "gone";
  fs::create_directory(gone);
  // The descriptor is taken before the folder is removed: it stays open afterwards, but no new
  // name can be made under it, hence ENOENT at the create step.
  const UniqueFd goneFd(::open(gone.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(goneFd);
  fs::remove(gone);
  Error error;
  PrivateFileStep step = PrivateFileStep::none;
  EXPECT_FALSE(writeNewPrivateFile(goneFd.get(), "record", asBytes(kContents), FileSync::fileOnly, &error,
                                   systemFileOperations(), &step));
  EXPECT_EQ(step, PrivateFileStep::create);
  EXPECT_EQ(error.systemErrno, ENOENT);
}

// Each failing step is named with its errno; a file made before the failure
// stays in place, and no descriptor is left open.
TEST_F(PrivateFileTest, AFailingStepIsNamedWithItsErrno) {
  struct Case {
    std::string name;
    FileSync sync;
    Fault fault;
    PrivateFileStep step;
    int errnoValue;
    // The exact bytes expected under the name after the failure; nullopt means no file may exist
    // there.
    std::optional<std::string> leftBehind;
  };
  // The file and its folder are both synchronised through Fsync, so the folder sync case picks its
  // target by the folder's last path component.
  const std::string folderName = folder_.filename().string();
  // The record-N names in the faults must match each case's position, because the loop builds the
  // file name from the index. Inserting a case in the middle means renumbering those after it. The
  // write case fails after three bytes have landed, so the file keeps just that beginning.
  const std::vector<Case> cases = {
      {"create", FileSync::fileOnly, Fault{FaultCall::Open, "record-0", 1, 1, EACCES, 0}, PrivateFileStep::create,
       EACCES, std::nullopt},
      {"secure", FileSync::fileOnly, Fault{FaultCall::Fchmod, "record-1", 1, 1, EPERM, 0}, PrivateFileStep::secure,
       EPERM, ""},
      {"write", FileSync::fileOnly, Fault{FaultCall::Write, "record-2", 2, 1, ENOSPC, 3}, PrivateFileStep::write,
       ENOSPC, std::string(kContents.substr(0, 3))},
      {"sync", FileSync::fileOnly, Fault{FaultCall::Fsync, "record-3", 1, 1, EIO, 0}, PrivateFileStep::synchronize,
       EIO, std::string(kContents)},
      {"close", FileSync::none, Fault{FaultCall::Close, "record-4", 1, 1, EDQUOT, 0}, PrivateFileStep::close,
       EDQUOT, std::string(kContents)},
      {"folder sync", FileSync::fileAndFolder, Fault{FaultCall::Fsync, folderName, 1, 1, EIO, 0},
       PrivateFileStep::synchronizeFolder, EIO, std::string(kContents)},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const std::string name = "record-" + std::to_string(&testCase - cases.data());
    FaultInjectingFileOperations files(testCase.fault);
    Error error;
    PrivateFileStep step = PrivateFileStep::none;
    const bool written =
        writeNewPrivateFile(folderFd_.get(), name, asBytes(kContents), testCase.sync, &error, files, &step);
    // The cases listed all name a failing step, so the call is expected to return false for each
    // of them.
    EXPECT_EQ(written, testCase.step == PrivateFileStep::none);
    EXPECT_EQ(step, testCase.step);
    if (!written) {
      EXPECT_EQ(error.domain, kSystemErrorDomain);
      EXPECT_EQ(error.systemErrno, testCase.errnoValue);
    }
    if (testCase.leftBehind) {
      EXPECT_EQ(readWhole(folder_ / name), *testCase.leftBehind);
    }
    if (!testCase.leftBehind && testCase.step == PrivateFileStep::create) {
      EXPECT_FALSE(fs::exists(folder_ / name));
    }
  }
}

// The descriptor form: the file is open for writing, mode 0600, and a
// second creation of the same name is refused.
TEST_F(PrivateFileTest, CreatesAnOpenFileOnlyOnce) {
  Error error;
  UniqueFd file = createPrivateFile(folderFd_.get(), "log", &error);
  ASSERT_TRUE(file) << error.debugString();
  EXPECT_EQ(modeOf(folder_ / "log"), 0600u);
  EXPECT_TRUE(writeAllBytes(file.get(), kContents, &error));
  PrivateFileStep step = PrivateFileStep::none;
  EXPECT_FALSE(createPrivateFile(folderFd_.get(), "log", &error, systemFileOperations(), &step));
  EXPECT_EQ(step, PrivateFileStep::create);
  EXPECT_EQ(error.systemErrno, EEXIST);
  // Read after the refused second creation, so this also shows that the attempt did not truncate
  // the log.
  EXPECT_EQ(readWhole(folder_ / "log"), kContents);
}

}  // namespace
}  // namespace ostrel
