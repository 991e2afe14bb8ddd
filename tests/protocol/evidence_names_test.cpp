/*
 * Checks the rules that link a run's cycle numbers to folder names. Cycle 1 uses the root folder
 * itself, so its token is "."; later cycles use the base name plus a six-digit number. The tests
 * build names, read the index back from them, and strip trailing slashes from the root before its
 * base name is taken.
 */
#include "protocol/evidence_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {
namespace {

TEST(ContinuousDirectoryToken, BuildsAndRecognisesCycleFolders) {
  EXPECT_EQ(OstrelContinuousDirectoryToken("capture", 1), ".");
  EXPECT_EQ(OstrelContinuousDirectoryToken("capture", 2), "capture-000002");
  EXPECT_EQ(OstrelContinuousDirectoryToken("capture", 1024), "capture-001024");
  // The last two are subtler: E2 80 8E is well-formed UTF-8 for the invisible left-to-right mark,
  // and C3 28 is a lead byte without its continuation byte.
  for (const std::string& bad : {std::string(), std::string("a/b"), std::string("a\\b"), std::string(".."),
                                 std::string("."), std::string(161, 'x'), std::string("cap\x01ture"),
                                 std::string("cap\xE2\x80\x8Eture"), std::string("\xC3\x28")}) {
    EXPECT_EQ(OstrelContinuousDirectoryToken(bad, 2), std::nullopt) << bad;
  }
  // The limit of 160 covers the base alone; the suffix adds seven bytes, so this token has 167.
  EXPECT_EQ(OstrelContinuousDirectoryToken(std::string(160, 'x'), 2), std::string(160, 'x') + "-000002");
  EXPECT_EQ(OstrelContinuousDirectoryToken("capture", 0), std::nullopt);
  EXPECT_EQ(OstrelContinuousDirectoryToken("capture", 1025), std::nullopt);

  // The validity check gets no base name, so it must judge the part before the suffix by itself:
  // "-000002" fails for an empty base and ".-000002" for a dot.
  struct Case {
    const char* token;
    std::uint64_t index;
    bool valid;
  } cases[] = {
      {".", 1, true},        {"capture", 1, false},         {"capture-000002", 2, true},
      {"-000002", 2, false}, {"capture-000003", 2, false},  {".-000002", 2, false},
      {"é-000002", 2, true}, {"capture-1025", 1025, false}, {"a/b-000002", 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OstrelContinuousDirectoryTokenIsValid(c.token, c.index), c.valid) << c.token;
  }
}

TEST(CycleFolderNames, NameAndIndexRoundTrip) {
  struct Case {
    const char* base;
    std::uint64_t index;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"capture", 1, "capture"},
      {"capture", 2, "capture-000002"},
      {"capture", 1024, "capture-001024"},
      {"run", 999'999, "run-999999"},
      {"é", 17, "é-000017"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(protocol::cycleFolderName(c.base, c.index), c.name);
    EXPECT_EQ(protocol::cycleIndexOf(c.base, c.name), c.index);
    // cycleFolderName also serves 999999, but a token exists just up to the cycle limit, so larger
    // indexes skip this comparison.
    if (c.index <= protocol::kMaximumCycles) {
      const auto token = OstrelContinuousDirectoryToken(c.base, c.index);
      EXPECT_EQ(token, c.index == 1 ? std::string(protocol::kFirstCycleDirectoryToken) : std::string(c.name));
    }
  }
}

// "capture-000001" is refused because cycle 1 has no suffix; accepting it would give one cycle two
// names.
TEST(CycleFolderNames, IndexOfOtherFolderNamesIsNone) {
  for (const char* name : {"capture-000001", "capture-000000", "capture-1", "capture-00002", "capture-0000002",
                           "capture-00000a", "capture-+00002", "capture_000002", "capturex000002", "capture-",
                           "Capture", "capture-000002/", "other-000002", "session-000002", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(protocol::cycleIndexOf(protocol::kFirstCycleFolderName, name), std::nullopt);
  }
}

TEST(CaptureRootNames, TrailingSlashesAreNotPartOfTheFolder) {
  struct Case {
    const char* given;
    const char* root;
    const char* base;
  };
  // A root made of slashes alone keeps one of them and has an empty base name.
  const std::vector<Case> cases = {
      {"/s/capture", "/s/capture", "capture"},
      {"/s/capture///", "/s/capture", "capture"},
      {"capture/", "capture", "capture"},
      {"capture", "capture", "capture"},
      {"/", "/", ""},
      {"//", "/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(OstrelCaptureRootWithoutTrailingSlashes(c.given), c.root);
    EXPECT_EQ(OstrelCaptureRootBaseName(c.given), c.base);
  }
}

}  // namespace
}  // namespace ostrel
