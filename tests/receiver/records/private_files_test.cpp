/*
 * Exercises the helpers that create, print, synchronize and read back private files, each test in
 * its own temporary folder. Writers must create a new file or fail, and a refused document must
 * leave no file. Readers and the synchronizer must not follow links. Failures are checked by error
 * domain and number, and the disk is inspected afterwards to show that nothing else changed.
 */
#include "receiver/records/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/system_error.h"
#include "common/timestamp.h"
#include "receiver/errors/command_error.h"
#include "tests/support/child_process.h"

namespace ostrel::receiver {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so compare against text that is not empty.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary and closes at the end of the statement, so the text is in the file
// before the next step reads it.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class PrivateFilesTest : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return folder_.path() / name; }
  testing::TemporaryFolder folder_;
};

TEST_F(PrivateFilesTest, NewFileIsOwnerOnlyAndHoldsTheBytes) {
  const mode_t previous = umask(0);  // a permissive umask must not widen the file
  Error error;
  const bool written = writeNewPrivateFileAtPathAndSync(asBytes("evidence"), at("a.bin"), &error);
  // The umask belongs to the whole process, so it is put back before an assertion can leave the
  // test.
  umask(previous);
  ASSERT_TRUE(written) << error.debugString();
  struct stat status {};
  ASSERT_EQ(stat(at("a.bin").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(contents(at("a.bin")), "evidence");

  // Empty input is valid and still creates the file.
  ASSERT_TRUE(writeNewPrivateFileAtPath({}, at("empty"), &error));
  EXPECT_EQ(fs::file_size(at("empty")), 0u);
}

TEST_F(PrivateFilesTest, NeverReplacesWhatIsAlreadyThere) {
  writeText(at("existing"), "original");
  fs::create_symlink(at("existing"), at("link"));
  fs::create_symlink(at("missing-target"), at("dangling"));
  // A regular file, a link to it and a link to nothing are all refused with EEXIST. Following the
  // last link would have created its missing target.
  for (const char* name : {"existing", "link", "dangling"}) {
    SCOPED_TRACE(name);
    Error error;
    EXPECT_FALSE(writeNewPrivateFileAtPath(asBytes("new"), at(name), &error));
    EXPECT_EQ(error.domain, kSystemErrorDomain);
    EXPECT_EQ(error.systemErrno, EEXIST);
  }
  EXPECT_EQ(contents(at("existing")), "original");
  EXPECT_FALSE(fs::exists(at("missing-target")));
}

TEST_F(PrivateFilesTest, JSONFileIsIndentedSortedAndRefusedWhenNotRepresentable) {
  Error error;
  ASSERT_TRUE(writePrivateJSONFile(Json{{"b", 1}, {"a", "x"}}, at("doc.json"), &error)) << error.debugString();
  // Keys are sorted, the indent is two spaces and no newline ends the file, whereas the printed
  // report below does end with one.
  EXPECT_EQ(contents(at("doc.json")), "{\n  \"a\": \"x\",\n  \"b\": 1\n}");

  EXPECT_FALSE(writePrivateJSONFile(Json{{"n", std::nan("")}}, at("nan.json"), &error));
  EXPECT_FALSE(writePrivateJSONFile(Json{{"s", std::string("\xff")}}, at("utf8.json"), &error));
  // Encoding fails before the file is created, so the name stays free for another attempt.
  EXPECT_FALSE(fs::exists(at("nan.json")));
  EXPECT_FALSE(fs::exists(at("utf8.json")));
}

TEST(PrintJSONReportTest, PrintsTheReportOrTheEncodingFailure) {
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(printJSONReport(Json{{"ok", true}}));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "{\n  \"ok\": true\n}\n");

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(printJSONReport(Json{{"v", INFINITY}}));
  // Nothing of a report that cannot be encoded may reach standard output, where a reader would
  // take it for the result.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("Unable to encode report: ", 0), 0u);
}

TEST_F(PrivateFilesTest, FsyncPathTakesFilesAndFoldersButNoLinks) {
  writeText(at("file"), "x");
  fs::create_symlink(at("file"), at("link"));
  Error error;
  EXPECT_TRUE(fsyncPath(at("file"), &error)) << error.debugString();
  EXPECT_TRUE(fsyncPath(folder_.path(), &error)) << error.debugString();
  EXPECT_FALSE(fsyncPath(at("link"), &error));
  // ELOOP shows that the link itself was refused, although its target exists and was accepted just
  // before.
  EXPECT_EQ(error.systemErrno, ELOOP);
  EXPECT_FALSE(fsyncPath(at("missing"), &error));
  EXPECT_EQ(error.systemErrno, ENOENT);
}

TEST_F(PrivateFilesTest, StableReadRefusesWhatIsNotANonemptyBoundedRegularFile) {
  constexpr std::size_t kLimit = 8;
  writeText(at("empty"), "");
  writeText(at("exact"), std::string(kLimit, 'e'));
  writeText(at("over"), std::string(kLimit + 1, 'o'));
  fs::create_symlink(at("exact"), at("link"));
  fs::create_directory(at("folder"));
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);  // must not hang the reader

  // The limit is inclusive: 8 bytes are read below, 9 are refused. Every refusal, even for a
  // missing file, gives the same error.
  for (const char* name : {"empty", "over", "link", "folder", "fifo", "missing"}) {
    SCOPED_TRACE(name);
    Error error;
    EXPECT_FALSE(readStableRegularFile(at(name), kLimit, &error));
    EXPECT_EQ(error.domain, kCommandErrorDomain);
    EXPECT_EQ(error.code, 40);
    EXPECT_EQ(error.message, "Input must be a nonempty regular file within the supported size limit.");
  }
  const auto bytes = readStableRegularFile(at("exact"), kLimit, nullptr);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), std::string(kLimit, 'e'));
}

TEST(TimestampTest, CurrentTimestampIsUTCWhateverTheLocalZone) {
  const char* previous = std::getenv("TZ");
  // Copied because changing the variable may invalidate the pointer getenv returned.
  const std::string saved = previous != nullptr ? previous : "";
  // The sign in a POSIX zone is reversed, so "UTC-14" lies ahead of UTC. A stamp made from local
  // time would be 50,400 seconds too late and fail the upper bound.
  setenv("TZ", "UTC-14", 1);  // fourteen hours east of UTC
  tzset();
  const std::time_t before = std::time(nullptr);
  const std::string stamp = currentTimestampUTC();
  const std::time_t after = std::time(nullptr);
  // The zone is restored before the first assertion, so a failure cannot leave it set for later
  // tests.
  if (previous != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  // A stamp such as 2026-03-05T14:07:09Z has 20 characters, with whole seconds and no fraction.
  ASSERT_EQ(stamp.size(), 20u);
  const auto parsed = parseUTCTimestamp(stamp);
  ASSERT_TRUE(parsed);
  EXPECT_GE(*parsed, before);
  EXPECT_LE(*parsed, after);
}

}  // namespace
}  // namespace ostrel::receiver
