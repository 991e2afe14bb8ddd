/*
 * Runs renameExclusively on real files in a temporary folder, with the no-replace rename either
 * real or forced to fail. It checks that an existing target survives, that the link fallback is
 * used for EINVAL but not for EACCES, and that a refused move leaves the source where it was.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/file_operations.h"
#include "common/system_error.h"
#include "common/unique_fd.h"
#include "tests/support/error_expectations.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The real calls, with renameat2 refusing as the test says.
class RefusingRename : public FileOperations {
 public:
  explicit RefusingRename(int refusal) : refusal_(refusal) {}
  // Fails the way the system call does, through errno and -1, since errno decides whether the
  // fallback is tried.
  int renameAtNoReplace(int, const char*, int, const char*) override {
    errno = refusal_;
    return -1;
  }

 private:
  int refusal_;
};

class ExclusiveRename : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs a mutable string, and the
    // folder's path is taken only afterwards.
    std::string pattern = (fs::temp_directory_path() / "ostrel-rename-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    folderFd_ = UniqueFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folderFd_);
    std::ofstream(folder_ / "staged") << "new";
    std::ofstream(folder_ / "published") << "old";
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  UniqueFd folderFd_;
};

TEST_F(ExclusiveRename, FailsWithTheErrnoInTheSystemDomain) {
  RefusingRename noFlag(EINVAL);
  RefusingRename denied(EACCES);
  // The cases share one folder and run in order: the one that moves the staged file away must stay
  // last. In the second case EINVAL leads to the fallback, whose link then meets the existing
  // name, so EEXIST is expected and not EINVAL.
  struct Case {
    const char* name;
    FileOperations& files;
    const char* target;
    int expectedErrno;  // 0: moved
  } cases[] = {
      {"an existing name is never replaced", systemFileOperations(), "published", EEXIST},
      {"nor through the link fallback", noFlag, "published", EEXIST},
      {"other refusals get no fallback", denied, "fresh", EACCES},
      {"a file system without the flag links and unlinks", noFlag, "fresh", 0},
  };
  for (const Case& c : cases) {
    Error error;
    const bool moved = renameExclusively(folderFd_.get(), "staged", folderFd_.get(), c.target, &error, c.files);
    if (c.expectedErrno == 0) {
      EXPECT_TRUE(moved) << c.name << ": " << error.debugString();
      EXPECT_FALSE(fs::exists(folder_ / "staged")) << c.name;
    } else {
      EXPECT_TRUE(testing::failedWith(moved, error, kSystemErrorDomain, c.expectedErrno)) << c.name;
      EXPECT_EQ(error.systemErrno, c.expectedErrno) << c.name;
      EXPECT_TRUE(fs::exists(folder_ / "staged")) << c.name;
    }
  }
  // Read after all the cases, so an overwrite by either route would show here.
  std::ifstream published(folder_ / "published");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(published), {}), "old");
}

}  // namespace
}  // namespace ostrel
