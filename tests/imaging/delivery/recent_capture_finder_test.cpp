/*
 * Builds trees of session and cycle folders and checks which capture the search returns, or with
 * which error it stops. addCapture() writes a payload and a matching manifest, and a test then
 * spoils one thing: a field, the payload, a name, a file type or a system call. Spoiled captures
 * tend to be dated later than the expected one, so wrongly accepting one would change the result.
 * The tests keep two outcomes apart: a bad candidate is skipped in favour of an older one, while
 * evidence that cannot be read, a reached limit or an unacceptable root ends the search with an
 * error.
 */
#include "imaging/delivery/recent_capture_finder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/digest.h"
#include "common/json.h"
#include "synthetic/manifest/valid_manifests.h"
#include "tests/imaging/delivery/failing_file_operations.h"
#include "tests/support/file_writing.h"
#include "tests/support/temporary_folder.h"

namespace ostrel {
namespace {

using testing::FailingFileOperations;
using testing::TemporaryFolder;

// A name is "session-" and a 36-character UUID, 44 characters in all. The first two names differ
// only in the last digit, so A sorts before B, which the test for equal times relies on.
constexpr const char* kSessionA = "session-0a1b2c3d-0000-4000-8000-00000000000a";
constexpr const char* kSessionB = "session-0a1b2c3d-0000-4000-8000-00000000000b";
constexpr const char* kSessionC = "session-0A1B2C3D-0000-4000-8000-00000000000C";

// A structurally complete payload: 1,350 minimal row records whose
// compressed word carries `marker`, so that payloads differ. `rows` below
// 1350 gives a payload that stops after that many records.
std::vector<std::uint8_t> structuralPayload(std::uint8_t marker, std::size_t rows = 1350) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t row = 0; row < rows; ++row) {
    // The record starts with the row number, low byte first: row 300 gives 0x2C, 0x01. At 16 bytes
    // a record, 1350 rows make 21,600 bytes. The marker is at offset 12 of each record, so
    // payloads with different markers have equal length but different digests.
    const std::uint8_t record[16] = {static_cast<std::uint8_t>(row & 0xFF),
                                     static_cast<std::uint8_t>(row >> 8),
                                     100,
                                     0,
                                     0xB6,
                                     0x03,
                                     16,
                                     0,
                                     0,
                                     0,
                                     3,
                                     8,
                                     marker,
                                     0,
                                     0,
                                     0};
    bytes.insert(bytes.end(), record, record + sizeof record);
  }
  return bytes;
}

// Skips the eight characters of "capture-", so "capture-000002" gives "000002". A name shorter
// than that, other than "capture", would make substr throw.
std::string cycleIndexText(const std::string& cycle) { return cycle == "capture" ? "1" : cycle.substr(8); }

// For the plain "capture" folder both index keys stay out, which the finder accepts for index 1. A
// numbered folder gets both, as its manifest would be refused without them.
Json manifestFor(const std::string& cycle, const std::string& time, const std::vector<std::uint8_t>& payload) {
  Json m = fixtures::completeCaptureManifest(payload, time);
  if (cycle != "capture") {
    // stoul reads base 10, so the leading zeros do not make the number octal: "000002" is 2. It
    // stops at the first non-digit, so the badly named "capture-00000x" gives 0 here instead of
    // throwing.
    m["captureIndex"] = std::stoul(cycleIndexText(cycle));
    m["captureDirectory"] = cycle;
  }
  return m;
}

class CaptureTree : public ::testing::Test {
 protected:
  // One level below the temporary folder, so that tests can place links and other folders beside
  // the root without adding to its entries.
  std::filesystem::path root() const { return folder_ / "Captures"; }

  void SetUp() override { std::filesystem::create_directory(root()); }

  // Writes one cycle folder; `edit` may change the manifest before it is written.
  std::filesystem::path addCapture(const std::string& session, const std::string& cycle, const std::string& time,
                                   std::uint8_t marker, const std::function<void(Json&)>& edit = {},
                                   std::size_t payloadRows = 1350) {
    const auto payload = structuralPayload(marker, payloadRows);
    Json manifest = manifestFor(cycle, time, payload);
    // Runs after the size and digest were derived from the payload, so those still match the file
    // unless the edit changes them.
    if (edit) edit(manifest);
    const auto folder = root() / session / cycle;
    // Also creates the session folder when this is its first cycle.
    std::filesystem::create_directories(folder);
    testing::writeFile(folder / "image-payload.bin", payload);
    testing::writeFile(folder / "manifest.json", manifest.dump(2));
    return folder;
  }

  std::optional<OstrelLatestCaptureSearch> search(Error* error, FileOperations& files = systemFileOperations(),
                                                  const OstrelRecentCaptureLimits& limits = {}) {
    // The result has two levels: an empty outer optional means that the search was refused or
    // stopped, while a present one with an empty "latest" means that it finished and found
    // nothing.
    return OstrelSearchLatestSuccessfulCapture(root(), error, files, limits);
  }

  // The latest capture of a search that ran to its end.
  std::optional<OstrelRecentCaptureResult> find(Error* error, FileOperations& files = systemFileOperations(),
                                                const OstrelRecentCaptureLimits& limits = {}) {
    std::optional<OstrelLatestCaptureSearch> found = search(error, files, limits);
    // Both kinds of "nothing" become nullopt here, so tests that must tell them apart call
    // search() directly.
    if (!found) return std::nullopt;
    return std::move(found->latest);
  }

  TemporaryFolder folder_;
};

// Five captures, of which the three newest are unusable: 13:00 has a replaced payload, 12:00 too
// few rows, and 11:00 is marked unsuccessful. The search must pass over them and return the one
// from 10:00, not the older one from 09:00.
TEST_F(CaptureTree, NewestVerifiedCaptureWins) {
  addCapture(kSessionA, "capture", "2026-12-16T09:00:00Z", 1);
  addCapture(kSessionA, "capture-000002", "2026-12-16T10:00:00Z", 2);
  addCapture(kSessionB, "capture", "2026-12-16T11:00:00Z", 3, [](Json& m) { m["successful"] = false; });
  addCapture(kSessionB, "capture-000002", "2026-12-16T12:00:00Z", 4, {}, 1349);  // manifest matches, rows do not
  // The newest: its payload was replaced after the manifest was written.
  const auto replaced = addCapture(kSessionB, "capture-000003", "2026-12-16T13:00:00Z", 5);
  // The new payload has the same length as the old one, 21,600 bytes, so the size check cannot
  // catch it and only the digest differs.
  testing::writeFile(replaced / "image-payload.bin", structuralPayload(6));

  Error error;
  const auto result = find(&error);
  ASSERT_TRUE(result) << error.debugString();
  // Skipped candidates are not errors: the code stays 0 when a usable capture is found.
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(result->captureURL, root() / kSessionA / "capture-000002");
  EXPECT_EQ(result->payloadURL, root() / kSessionA / "capture-000002" / "image-payload.bin");
  EXPECT_EQ(result->payloadData, structuralPayload(2));
  EXPECT_EQ(result->payloadSHA256, lowercaseSHA256Hex(structuralPayload(2)));
  EXPECT_EQ(result->capturedAtUTC, 1797415200);
}

// The expected winner is created last, and the session that sorts last is created first, so taking
// the first one created would give the wrong answer.
TEST_F(CaptureTree, EqualTimesOrderBySessionThenCycleName) {
  addCapture(kSessionB, "capture", "2026-12-16T10:00:00Z", 1);
  addCapture(kSessionA, "capture-000002", "2026-12-16T10:00:00Z", 2);
  addCapture(kSessionA, "capture", "2026-12-16T10:00:00Z", 3);
  const auto result = find(nullptr);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->captureURL, root() / kSessionA / "capture");
}

TEST_F(CaptureTree, StoredRetrievalIsDatedByItsRetrievalTime) {
  addCapture(kSessionA, "capture", "2026-12-16T10:00:00Z", 1);
  // Created with 09:00 and then marked as retrieved at 11:00. It beats the capture from 10:00 only
  // if the retrieval time counts.
  addCapture(kSessionB, "capture", "2026-12-16T09:00:00Z", 2,
             [](Json& m) { fixtures::markDockedRetrieval(m, "2026-12-16T11:00:00Z"); });
  const auto result = find(nullptr);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->captureURL, root() / kSessionB / "capture");
}

TEST_F(CaptureTree, AManifestFollowedByANulByteAndMoreIsNotACapture) {
  addCapture(kSessionA, "capture", "2026-12-16T09:00:00Z", 1);
  const auto newest = addCapture(kSessionA, "capture-000002", "2026-12-16T10:00:00Z", 2);
  // Rebuilds the text that addCapture() wrote, so the nine appended bytes are the only difference.
  // A parser that stopped at the NUL would still accept it.
  const std::string manifest = manifestFor("capture-000002", "2026-12-16T10:00:00Z", structuralPayload(2)).dump(2);
  testing::writeFile(newest / "manifest.json", manifest + std::string("\0garbage{", 9));
  const auto result = find(nullptr);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->captureURL, root() / kSessionA / "capture");
}

TEST_F(CaptureTree, OnlyWellNamedFoldersAreWalked) {
  // Upper-case UUIDs name sessions too.
  addCapture(kSessionC, "capture", "2026-12-16T08:00:00Z", 1);
  // One name has the right length of 44 but no UUID, one has a UUID two digits short, and one
  // starts with a capital S. They are dated four hours after the expected capture, so accepting
  // any of them would show.
  const char* badSessions[] = {"session-not-a-uuid-at-all-but-44-chars-long!",
                               "session-0a1b2c3d-0000-4000-8000-0000000000",
                               "Session-0a1b2c3d-0000-4000-8000-00000000000a"};
  for (const char* session : badSessions) addCapture(session, "capture", "2026-12-16T12:00:00Z", 2);
  // Numbered folders start at 2, since the first cycle is plain "capture"; that rules out 000000
  // and 000001. The others have five digits, a capital C and a letter among the digits.
  const char* badCycles[] = {"capture-000000", "capture-000001", "capture-00002", "Capture-000002", "capture-00000x"};
  for (const char* cycle : badCycles) {
    addCapture(kSessionA, cycle, "2026-12-16T12:00:00Z", 3, [&](Json& m) {
      m.erase("captureIndex");
      m.erase("captureDirectory");
    });
  }
  const auto result = find(nullptr);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->captureURL, root() / kSessionC / "capture");
}

TEST_F(CaptureTree, LinksAndPlantedFilesAreSkipped) {
  const auto real = addCapture(kSessionA, "capture", "2026-12-16T08:00:00Z", 1);
  // A session that is a link to a real session, and a cycle that is one.
  std::filesystem::create_directory_symlink(root() / kSessionA, root() / kSessionB);
  std::filesystem::create_directories(root() / kSessionC);
  std::filesystem::create_directory_symlink(real, root() / kSessionC / "capture-000002");
  // A manifest that is a FIFO must not hang the walk.
  const auto fifoCycle = root() / kSessionA / "capture-000002";
  std::filesystem::create_directories(fifoCycle);
  ASSERT_EQ(::mkfifo((fifoCycle / "manifest.json").c_str(), 0600), 0);
  Error error;
  // The FIFO and the links count as folders without a capture, not as unreadable evidence, so the
  // search still runs to its end.
  const auto result = find(&error);
  ASSERT_TRUE(result) << error.debugString();
  EXPECT_EQ(result->captureURL, root() / kSessionA / "capture");
}

TEST_F(CaptureTree, AnEmptyOrMissingRootIsNoErrorAndNoResult) {
  Error error;
  const auto empty = search(&error);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->latest);
  EXPECT_EQ(error.code, 0);
  // Here the parent folder is missing as well, and the outcome is still an empty result without an
  // error.
  const auto missing = OstrelSearchLatestSuccessfulCapture(folder_ / "missing" / "Captures", &error);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->latest);
  EXPECT_EQ(error.code, 0);
}

TEST_F(CaptureTree, UnacceptableRootsAreRefused) {
  std::filesystem::create_directory_symlink(root(), folder_ / "link");
  std::filesystem::create_directories(folder_ / "real" / "Captures");
  // The root below this link is a real folder; only its parent is reached through a link. The
  // search refuses that too, so it is stricter than openLocalDirectory, which accepts a linked
  // parent.
  std::filesystem::create_directory_symlink(folder_ / "real", folder_ / "parent-link");
  struct Case {
    std::filesystem::path root;
    const char* message;
  };
  // Some of these name the existing capture folder in another way, with ".." or a trailing slash.
  // They are refused for how they are written, not for where they lead.
  const Case cases[] = {
      {"relative/Captures", "The capture root must be an absolute local folder."},
      {std::filesystem::path("/") / std::string(4096, 'x'), "The capture root must be an absolute local folder."},
      {"/", "A dedicated capture folder is required."},
      {root() / ".." / "Captures", "The capture root contains an unsafe path component."},
      {root().string() + "/", "The capture root contains an unsafe path component."},
      {folder_ / "link", "The capture root is unavailable or contains a symbolic link."},
      {folder_ / "parent-link" / "Captures", "The capture root is unavailable or contains a symbolic link."},
  };
  for (const Case& c : cases) {
    Error error;
    EXPECT_FALSE(OstrelSearchLatestSuccessfulCapture(c.root, &error)) << c.root;
    EXPECT_EQ(error.domain, OstrelRecentCaptureErrorDomain);
    EXPECT_EQ(error.code, 1) << c.root;
    EXPECT_EQ(error.message, c.message) << c.root;
  }
  FailingFileOperations network;
  network.setVolumeLocality(VolumeLocality::NotLocal);
  Error error;
  EXPECT_FALSE(search(&error, network));
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.message, "The capture root must be on a local filesystem.");
  // The refusal comes from a rule and not from a failed system call, so there is no errno to
  // report.
  EXPECT_EQ(error.systemErrno, 0);
}

TEST_F(CaptureTree, EachLimitStopsTheSearchWithItsCode) {
  // The tree first meets the limits exactly, with two sessions and 2 + 1 = 3 cycles, and must
  // pass. After that, one capture at a time exceeds one limit.
  OstrelRecentCaptureLimits limits;
  limits.sessions = 2;
  limits.cyclesPerSession = 2;
  limits.cyclesInAll = 3;
  addCapture(kSessionA, "capture", "2026-12-16T08:00:00Z", 1);
  addCapture(kSessionA, "capture-000002", "2026-12-16T08:00:01Z", 2);
  addCapture(kSessionB, "capture", "2026-12-16T08:00:02Z", 3);
  EXPECT_TRUE(find(nullptr, systemFileOperations(), limits));

  Error error;
  addCapture(kSessionB, "capture-000002", "2026-12-16T08:00:03Z", 4);  // the 4th cycle in all
  EXPECT_FALSE(search(&error, systemFileOperations(), limits));
  EXPECT_EQ(error.code, 3);
  EXPECT_EQ(error.message, "The capture lookup reached its cycle safety limit.");

  // Raised so that only the limit per session can stop the next search. Both cycle limits give the
  // same message, so the message alone could not tell which one was reached.
  limits.cyclesInAll = 100;
  addCapture(kSessionA, "capture-000003", "2026-12-16T08:00:04Z", 5);  // the 3rd cycle of one session
  EXPECT_FALSE(search(&error, systemFileOperations(), limits));
  EXPECT_EQ(error.message, "The capture lookup reached its cycle safety limit.");

  // Raised for the same reason: session A keeps its three cycles, and only the third session may
  // stop the search now.
  limits.cyclesPerSession = 100;
  addCapture(kSessionC, "capture", "2026-12-16T08:00:05Z", 6);  // the 3rd session
  EXPECT_FALSE(search(&error, systemFileOperations(), limits));
  EXPECT_EQ(error.code, 3);
  EXPECT_EQ(error.message, "The capture lookup reached its session safety limit.");
}

TEST_F(CaptureTree, FolderEntryLimitIsExact) {
  addCapture(kSessionA, "capture", "2026-12-16T08:00:00Z", 1);
  // 16,384 entries in all are listed; one more stops the search.
  for (int i = 1; i < 16'384; ++i) {
    const auto name = root() / ("other-" + std::to_string(i));
    // Opened and closed one at a time, so the loop does not run into the limit on open
    // descriptors.
    const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  EXPECT_TRUE(find(nullptr));
  testing::writeFile(root() / "one-too-many", "");
  Error error;
  EXPECT_FALSE(search(&error));
  EXPECT_EQ(error.code, 3);
  EXPECT_EQ(error.message, "The capture lookup reached its folder-entry safety limit.");
}

TEST_F(CaptureTree, UnreadableEvidenceStopsTheSearch) {
  addCapture(kSessionA, "capture", "2026-12-16T08:00:00Z", 1);
  addCapture(kSessionB, "capture", "2026-12-16T09:00:00Z", 2);

  // The walk runs as root in CI, so permission is denied through the seam:
  // opens are root, session A, its cycle, the manifest.
  struct DeniedManifest : FailingFileOperations {
    int openAt(int directoryFd, const char* name, int flags, mode_t mode) override {
      // Matches the name in any folder, so the manifests of both sessions are denied while every
      // other open goes through. An unreadable manifest might belong to the newest capture, so the
      // search may not fall back to an older one.
      if (std::strcmp(name, "manifest.json") == 0) {
        errno = EACCES;
        return -1;
      }
      return FailingFileOperations::openAt(directoryFd, name, flags, mode);
    }
  } denied;
  Error error;
  EXPECT_FALSE(search(&error, denied));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(error.message, "Saved capture evidence could not be read.");
  EXPECT_EQ(error.systemErrno, EACCES);

  FailingFileOperations brokenStatus;
  // A separate object with its own counts. The Error is reused, so the message expected below also
  // shows that the second search overwrites the first one's.
  brokenStatus.failAt(FailingFileOperations::Call::Fstat, 1, EIO);  // the first session folder
  EXPECT_FALSE(search(&error, brokenStatus));
  EXPECT_EQ(error.message, "A capture folder identity could not be checked.");
  EXPECT_EQ(error.systemErrno, EIO);
}

TEST_F(CaptureTree, AFolderSwappedAfterCollectionIsSkipped) {
  addCapture(kSessionA, "capture", "2026-12-16T08:00:00Z", 1);
  const auto newest = addCapture(kSessionB, "capture", "2026-12-16T09:00:00Z", 2);

  // Just before the verification opens the newest cycle folder again, it is
  // replaced by an identical copy (same name and files, another inode).
  struct Swapper : FailingFileOperations {
    std::filesystem::path folder;
    // Counts only directory opens of "capture" inside the watched session. The collection makes
    // the first one and the verification the second.
    int opensOfFolder = 0;
    int openAt(int directoryFd, const char* name, int flags, mode_t mode) override {
      if (std::strcmp(name, "capture") == 0 && (flags & O_DIRECTORY) != 0) {
        struct stat status {};
        // Both sessions have a folder called "capture", so the name is not enough. The link in
        // /proc/self/fd leads to the directory behind the descriptor, and equivalent() tells
        // whether it is the parent of the watched folder. The count comes last in the condition,
        // so it rises only when everything before it holds.
        if (::fstatat(directoryFd, "capture", &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            std::filesystem::equivalent(folder.parent_path(), "/proc/self/fd/" + std::to_string(directoryFd)) &&
            ++opensOfFolder == 2) {
          // Renamed rather than deleted: the old folder keeps its inode in use, so the copy cannot
          // be given the same number and pass for the original.
          std::filesystem::rename(folder, folder.string() + "-old");
          // Without the recursive option this copies only the files directly in the folder, which
          // is enough for a payload and a manifest.
          std::filesystem::copy(folder.string() + "-old", folder);
        }
      }
      return FailingFileOperations::openAt(directoryFd, name, flags, mode);
    }
  } swapper;
  // Must be set before the search, because each matching open compares against it.
  swapper.folder = newest;
  const auto result = find(nullptr, swapper);
  ASSERT_TRUE(result);
  // The swap happened at the second open and no third one followed, so the changed folder was
  // dropped and not tried again.
  EXPECT_EQ(swapper.opensOfFolder, 2);
  EXPECT_EQ(result->captureURL, root() / kSessionA / "capture");
}

}  // namespace
}  // namespace ostrel
