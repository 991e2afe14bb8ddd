/*
 * Checks the bounded reader for regular files and the helpers that must transfer a whole buffer or
 * say why not. The reader's cases use entries made in a temporary folder, while the transfer test
 * uses /dev/full, /dev/null and a pipe to bring about failures that need no special file system.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/small_file.h"
#include "common/system_error.h"
#include "common/unique_fd.h"
#include "tests/support/error_expectations.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class SmallFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrel-small-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The temporary stream is closed at the end of its statement, so the bytes are in the file
  // before the path is returned.
  fs::path write(const std::string& name, const std::string& contents) {
    std::ofstream(folder_ / name, std::ios::binary) << contents;
    return folder_ / name;
  }

  fs::path folder_;
};

TEST_F(SmallFileTest, ReadsRegularFilesWithinTheLimit) {
  const fs::path file = write("manifest.json", "{}");
  // The limit is inclusive: the file holds two bytes and the limit is 2.
  auto contents = readSmallRegularFile(file, 2);
  ASSERT_TRUE(contents.has_value());
  EXPECT_EQ(std::string(contents->begin(), contents->end()), "{}");
}

TEST_F(SmallFileTest, RefusesWhatIsNotASmallRegularFile) {
  const fs::path target = write("target", "abc");
  fs::create_symlink(target, folder_ / "link");
  // Nothing opens the other end, so a plain blocking open for reading would wait forever.
  ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  write("empty", "");

  // The link leads to a three-byte regular file, well under 16, so being a link is the sole ground
  // for refusing it. BadSize covers both ends of the range: zero bytes, and three bytes against a
  // limit of 2.
  struct Case {
    fs::path path;
    std::size_t limit;
    SmallFileErrorCode code;
  } cases[] = {
      {folder_ / "link", 16, SmallFileErrorCode::OpenFailed},
      {folder_ / "missing", 16, SmallFileErrorCode::OpenFailed},
      {folder_ / "fifo", 16, SmallFileErrorCode::NotRegular},  // must not hang
      {folder_, 16, SmallFileErrorCode::NotRegular},
      {folder_ / "empty", 16, SmallFileErrorCode::BadSize},
      {target, 2, SmallFileErrorCode::BadSize},
  };
  for (const Case& c : cases) {
    Error error;
    EXPECT_FALSE(readSmallRegularFile(c.path, c.limit, &error).has_value()) << c.path;
    EXPECT_EQ(error.code, static_cast<int>(c.code)) << c.path;
  }
}

TEST(WholeTransfers, ReportWhyTheyStoppedShort) {
  std::uint8_t buffer[4] = {'d', 'a', 't', 'a'};
  UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  UniqueFd readOnly(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd writeOnly(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full && readOnly && writeOnly);
  EXPECT_TRUE(
      testing::failsWith([&](Error* e) { return writeFully(full.get(), buffer, 4, e); }, kSystemErrorDomain, ENOSPC));
  EXPECT_TRUE(testing::failsWith([&](Error* e) { return writeFully(readOnly.get(), buffer, 4, e); }, kSystemErrorDomain,
                                 EBADF));
  // Without an Error the call returns the errno itself, so non-zero means failure, the reverse of
  // the form above.
  EXPECT_EQ(writeFully(full.get(), buffer, 4), ENOSPC);
  Error none;
  EXPECT_TRUE(writeFully(writeOnly.get(), buffer, 4, &none));

  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  ASSERT_TRUE(writeFully(writeEnd.get(), buffer, 3, &none));
  // Closing the last write end is what gives the reader an end of file after three bytes. While it
  // stayed open, the read would block waiting for the fourth.
  writeEnd.reset();
  Error shortRead;
  EXPECT_TRUE(
      testing::failedWith(readFully(readEnd.get(), buffer, 4, &shortRead), shortRead, SmallFileErrorCode::Changed));
  // A read that fails outright is told apart from one that ends early: ReadFailed carries the
  // errno, here EBADF from a descriptor opened for writing only.
  Error badRead;
  EXPECT_TRUE(
      testing::failedWith(readFully(writeOnly.get(), buffer, 4, &badRead), badRead, SmallFileErrorCode::ReadFailed));
  EXPECT_EQ(badRead.systemErrno, EBADF);
}

}  // namespace
}  // namespace ostrel
