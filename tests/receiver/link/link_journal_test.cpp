// The journal file's bounds and durability rules, and the private evidence
// file's path rules.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "receiver/link/link_journal.h"
#include "receiver/link/private_link_evidence.h"
#include "tests/receiver/link/link_test_support.h"

namespace ostrel::receiver::testing {
namespace {

// Gives each test its own folder under /tmp. mkdtemp creates it with mode 0700, which matters
// because the evidence file is refused in a folder that others can enter.
class PrivateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ostrel-link-XXXXXX";
    // mkdtemp fills in the six X characters in place, so the pattern has to be a writable array
    // and not a string literal.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  // Reads the raw bytes of a file. One that cannot be opened also gives an empty string, so an
  // empty result does not prove that the file exists.
  std::string read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string folder;
};

using LinkJournalTest = PrivateFolder;
using PrivateLinkEvidenceTest = PrivateFolder;

TEST_F(LinkJournalTest, RecordsAreSortedLinesNumberedByTheirIndex) {
  const std::string path = folder + "/journal.jsonl";
  // release() hands the raw descriptor over to the journal, so the UniqueFd no longer closes it.
  LRFileJournal journal(OstrelCreatePrivateLinkEvidence(path, true).release());
  ASSERT_TRUE(journal.appendRecord({{"event", "b"}, {"a", 1}}));
  ASSERT_TRUE(journal.appendRecord({{"event", "c"}, {"sequence", 99}}));
  EXPECT_TRUE(journal.close());
  // Keys come out sorted whatever order the caller used, and the caller's 99 is replaced by the
  // record's index, 1.
  EXPECT_EQ(read(path), "{\"a\":1,\"event\":\"b\",\"sequence\":0}\n{\"event\":\"c\",\"sequence\":1}\n");
  EXPECT_FALSE(journal.appendRecord({{"event", "late"}}));
}

TEST_F(LinkJournalTest, BoundsOnRecordSizeRecordCountAndFileSize) {
  // A record of exactly 8192 bytes of JSON is written; one byte more is refused.
  const std::string frame = "{\"event\":\"\",\"sequence\":0}";
  {
    const std::string path = folder + "/size.jsonl";
    LRFileJournal journal(OstrelCreatePrivateLinkEvidence(path, true).release());
    // The frame is 25 bytes with a one-digit sequence, so 8167 fillers make 8192 bytes of JSON.
    // The newline is outside the record limit but counts in the file, hence 8193.
    EXPECT_TRUE(journal.appendRecord({{"event", std::string(8192 - frame.size(), 'x')}}));
    EXPECT_EQ(journal.bytes(), 8193u);
    // The sequence would now be 1, still one digit, so the same frame length applies and the JSON
    // is 8193 bytes.
    EXPECT_FALSE(journal.appendRecord({{"event", std::string(8192 - frame.size() + 1, 'x')}}));
    EXPECT_FALSE(journal.appendRecord({{"event", "small"}}));  // the first refusal latches
    EXPECT_FALSE(journal.close());
    EXPECT_EQ(read(path).size(), 8193u);
  }
  {
    LRFileJournal journal(OstrelCreatePrivateLinkEvidence(folder + "/count.jsonl", true).release());
    // These lines take under 15,000 bytes together, so the refusal of record 513 can only come
    // from the count limit.
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(journal.appendRecord({{"event", "e"}}));
    EXPECT_FALSE(journal.appendRecord({{"event", "e"}}));
  }
  {
    // 63 records of 8193 bytes leave 7,129 bytes of the 524,288.
    const std::string path = folder + "/bytes.jsonl";
    LRFileJournal journal(OstrelCreatePrivateLinkEvidence(path, true).release());
    // Sized for a two-digit sequence: a 26-byte frame and 8166 fillers.
    const std::string filler(8192 - std::string("{\"event\":\"\",\"sequence\":00}").size(), 'x');
    for (int i = 0; i < 63; ++i) ASSERT_TRUE(journal.appendRecord({{"event", filler}})) << i;
    // Sequences 0 to 9 have one digit, so ten lines are 8192 bytes and the other 53 are 8193. That
    // is 516,149 bytes written and 8,139 left.
    const std::size_t left = 524'288 - journal.bytes();
    const std::string lastFrame = "{\"event\":\"\",\"sequence\":63}";
    // The JSON alone would fit exactly, but its newline would pass the file limit by one byte. At
    // 8,139 bytes it is below the record limit, so only the file limit can refuse it.
    EXPECT_FALSE(journal.appendRecord({{"event", std::string(left - lastFrame.size(), 'y')}}));
    EXPECT_TRUE(journal.failed());
  }
  {
    LRFileJournal journal(OstrelCreatePrivateLinkEvidence(folder + "/fill.jsonl", true).release());
    const std::string filler(8192 - std::string("{\"event\":\"\",\"sequence\":00}").size(), 'x');
    for (int i = 0; i < 63; ++i) ASSERT_TRUE(journal.appendRecord({{"event", filler}}));
    const std::size_t left = 524'288 - journal.bytes();
    const std::string lastFrame = "{\"event\":\"\",\"sequence\":63}";
    // One filler fewer leaves room for the newline, and the file ends exactly on its limit.
    EXPECT_TRUE(journal.appendRecord({{"event", std::string(left - lastFrame.size() - 1, 'y')}}));
    EXPECT_EQ(journal.bytes(), 524'288u);
    EXPECT_FALSE(journal.appendRecord({{"event", ""}}));
  }
}

TEST_F(LinkJournalTest, AFailedWriteLatches) {
  // /dev/full opens normally but fails each write with ENOSPC, which gives a write error without
  // filling a disk.
  LRFileJournal journal(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  EXPECT_FALSE(journal.appendRecord({{"event", "e"}}));
  EXPECT_TRUE(journal.failed());
  EXPECT_FALSE(journal.close());
}

TEST_F(PrivateLinkEvidenceTest, CreatesOnlyNewPrivateFilesInTheUsersOwnFolder) {
  const std::string path = folder + "/link-initialize.jsonl";
  UniqueFd created = OstrelCreatePrivateLinkEvidence(path, true);
  ASSERT_TRUE(created);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask keeps the set-user, set-group and sticky bits as well, so none of those may be set
  // either.
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  ASSERT_EQ(::mkdir((folder + "/open").c_str(), 0750), 0);
  // mkdir is subject to the umask, which could strip the group bits and leave an acceptable
  // folder. chmod sets 0750 regardless.
  ASSERT_EQ(::chmod((folder + "/open").c_str(), 0750), 0);
  ASSERT_EQ(::mkdir((folder + "/real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((folder + "/real").c_str(), (folder + "/link").c_str()), 0);
  ASSERT_EQ(::symlink((folder + "/real/target").c_str(), (folder + "/real/dangling").c_str()), 0);
  // In order: a file that exists, a folder open to the group, a symlinked folder, a dangling
  // symlink as the file, a relative path, dot and dot-dot parts, a doubled slash, no file name,
  // the root folder, and a name longer than the system allows.
  for (const std::string& refused :
       {path, folder + "/open/file", folder + "/link/file", folder + "/real/dangling", std::string("relative/file"),
        folder + "/./file", folder + "/../file", folder + "//file", folder + "/", std::string("/file"),
        folder + "/" + std::string(4100, 'a')}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(OstrelCreatePrivateLinkEvidence(refused, true));
  }
  // Following the dangling link would have created its target.
  EXPECT_FALSE(std::filesystem::exists(folder + "/real/target"));
  EXPECT_EQ(read(path), "");
  // The same folder accepts an ordinary new name, so the dangling link was refused for itself and
  // not for its folder.
  EXPECT_TRUE(OstrelCreatePrivateLinkEvidence(folder + "/real/file", false));
}

}  // namespace
}  // namespace ostrel::receiver::testing
