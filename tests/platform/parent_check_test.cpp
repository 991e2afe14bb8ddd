// The parent check, run for real: a copy of ostrelctl started under a copy of
// the stand-in OstrelStudio in a private temporary folder.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/parent/studio_parent.h"
#include "tests/support/child_process.h"
#include "tests/support/error_expectations.h"

namespace ostrel::platform {
namespace {

using testing::ChildResult;
using testing::copyExecutable;
using testing::runChild;
using testing::TemporaryFolder;

constexpr const char* kRefusal = "Open Ostrel Studio to use this capture receiver.\n";

class StudioParentTest : public ::testing::Test {
 protected:
  StudioParentTest()
      : installed_(folder_.path() / "installed"),
        studio_((std::filesystem::create_directory(installed_),
                 copyExecutable(OSTREL_STAND_IN_PARENT, installed_, "OstrelStudio"))),
        receiver_(copyExecutable(OSTREL_RECEIVER_PROGRAM, installed_, "ostrelctl")) {}

  ChildResult run(const std::vector<std::string>& arguments) {
    return runChild(arguments, {"XDG_DATA_HOME=" + (folder_.path() / "data").string()});
  }

  static void expectRefused(const ChildResult& result) {
    EXPECT_EQ(result.status, 77);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, kRefusal);
  }

  TemporaryFolder folder_;
  std::filesystem::path installed_;
  std::filesystem::path studio_;
  std::filesystem::path receiver_;
};

TEST_F(StudioParentTest, TheStudioBesideTheReceiverPasses) {
  const ChildResult result = run({studio_, receiver_, "verify-studio-parent"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standardOutput, "x86_64\n");
  EXPECT_EQ(result.standardError, "");
}

TEST_F(StudioParentTest, NoArgumentUnderTheStudioIsRefused) { expectRefused(run({studio_, receiver_})); }

TEST_F(StudioParentTest, DirectLaunchIsRefused) { expectRefused(run({receiver_, "verify-studio-parent"})); }

TEST_F(StudioParentTest, ParentOfAnotherNameIsRefused) {
  const auto other = copyExecutable(OSTREL_STAND_IN_PARENT, installed_, "OtherStudio");
  expectRefused(run({other, receiver_, "verify-studio-parent"}));
}

TEST_F(StudioParentTest, StudioOfTheSameNameElsewhereIsRefused) {
  const auto elsewhere = folder_.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  const auto foreign = copyExecutable(OSTREL_STAND_IN_PARENT, elsewhere, "OstrelStudio");
  expectRefused(run({foreign, receiver_, "verify-studio-parent"}));
}

TEST_F(StudioParentTest, StudioWritableByGroupOrOthersIsRefused) {
  for (const mode_t mode : {0775, 0757, 0777}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(studio_.c_str(), mode), 0);
    expectRefused(run({studio_, receiver_, "verify-studio-parent"}));
  }
  ASSERT_EQ(chmod(studio_.c_str(), 0555), 0);
  EXPECT_EQ(run({studio_, receiver_, "verify-studio-parent"}).status, 0);
}

TEST_F(StudioParentTest, StudioSubstitutedBySymbolicLinkIsRefused) {
  // The link's target is started, so the parent's executable is the target;
  // the file the receiver expects is a link and must not be trusted.
  const auto elsewhere = folder_.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  const auto target = copyExecutable(OSTREL_STAND_IN_PARENT, elsewhere, "OstrelStudio");
  std::filesystem::remove(studio_);
  std::filesystem::create_symlink(target, studio_);
  expectRefused(run({studio_, receiver_, "verify-studio-parent"}));
}

TEST_F(StudioParentTest, ReceiverReachedThroughLinkedFolderIsJudgedByItsRealFolder) {
  // The kernel reports the receiver's real path; a link to its folder changes
  // nothing, so the studio beside the real file still passes.
  const auto link = folder_.path() / "linked";
  std::filesystem::create_directory_symlink(installed_, link);
  const ChildResult result = run({link / "OstrelStudio", link / "ostrelctl", "verify-studio-parent"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standardOutput, "x86_64\n");
}

TEST(StudioParentCheckTest, ATestProgramWithoutAStudioBesideItIsRefusedAsStudioMissing) {
  // This program's parent is the test runner, and no OstrelStudio lies beside
  // it: the check gets past the parent and its own path and stops there.
  Error error;
  EXPECT_TRUE(testing::failedWith(verifyStudioParent(&error), error, StudioParentErrorCode::StudioMissing));
  EXPECT_NE(error.systemErrno, 0) << "the failed open's errno is kept";
}

TEST(ParentRequirementTest, ParsesKnownClausesAndRefusesUnknownOnes) {
  ParentRequirement requirement;
  ASSERT_TRUE(parseParentRequirement("owner-root-or-user;no-group-other-write;no-symlink", requirement));
  EXPECT_TRUE(requirement.ownerRootOrUser);
  EXPECT_TRUE(requirement.noGroupOtherWrite);
  EXPECT_TRUE(requirement.noSymbolicLink);

  ASSERT_TRUE(parseParentRequirement("no-symlink", requirement));
  EXPECT_FALSE(requirement.ownerRootOrUser);
  EXPECT_TRUE(requirement.noSymbolicLink);

  EXPECT_FALSE(parseParentRequirement("no-symlink;anchor-anything", requirement));
  EXPECT_FALSE(parseParentRequirement("No-Symlink", requirement));
}

}  // namespace
}  // namespace ostrel::platform
