// The single-image publication (and the private delivery archive it makes
// first) with one failing system call, swept over every write, fsync,
// folder creation and rename that a clean publication makes: each failure is
// reported with its code (4 before the image is in the capture folder, 5
// after), the capture folder never holds a partial image, and nothing that
// was there before is lost. Interrupted and short writes publish normally.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "imaging/delivery/capture_delivery.h"
#include "imaging/delivery/private_files.h"
#include "imaging/delivery/single_image_publication.h"
#include "tests/faults/fault_injection.h"
#include "tests/faults/tree_snapshot.h"
#include "tests/imaging/delivery/delivery_test_support.h"
#include "tests/support/file_reading.h"
#include "tests/support/file_writing.h"
#include "tests/support/temporary_folder.h"

namespace ostrel {
namespace {

using testing::Fault;
using testing::FaultCall;
using testing::FaultInjectingFileOperations;

constexpr int kPNG = 2;
constexpr int kWritingFailed = 4;
constexpr int kCompletionUnconfirmed = 5;

struct PublicationRun {
  std::optional<std::filesystem::path> published;
  Error error;
  std::filesystem::path partial;
};

const OstrelDisplaySnapshot& snapshot() {
  static const OstrelDisplaySnapshot made = testing::displaySnapshot();
  return made;
}

// A capture folder and a private archive side by side, each already holding
// files of earlier deliveries, and one publication into them.
class Scene {
 public:
  Scene() {
    std::filesystem::create_directory(capture());
    std::filesystem::create_directory(archive());
    const std::filesystem::path earlier = archive() / "ostrel-00000000-0000-4000-8000-000000000000";
    std::filesystem::create_directory(earlier);
    testing::writeFile(earlier / "presentation.json", "{}");
    testing::writeFile(capture() / "ostrel-00000000-0000-4000-8000-000000000000.png", "earlier image");
    before_ = testing::snapshotTree(scratch_.path());
  }
  std::filesystem::path capture() const { return scratch_ / "Exports"; }
  std::filesystem::path archive() const { return scratch_ / "Delivery Archive"; }

  PublicationRun publish(FileOperations& files) const {
    const auto& c = testing::calibratedCapture();
    PublicationRun run;
    run.published =
        OstrelDeliverSingleCalibratedImage(c.result.get(), c.raw, c.payload, snapshot(), testing::sampleRecipe(),
                                           capture(), archive(), kPNG, &run.error, &run.partial, files);
    return run;
  }

  // The images that the run added to the capture folder.
  std::vector<std::filesystem::path> newImages() const {
    std::vector<std::filesystem::path> added;
    for (const auto& entry : std::filesystem::directory_iterator(capture())) {
      if (!before_.contains(std::filesystem::relative(entry.path(), scratch_.path()).string())) {
        added.push_back(entry.path());
      }
    }
    return added;
  }

  // The run's private copy of the published bytes.
  std::string privateCopy() const {
    for (const auto& entry : std::filesystem::directory_iterator(archive())) {
      const auto copy = entry.path() / "exported-image.png";
      if (std::filesystem::exists(copy)) return testing::readWhole(copy);
    }
    return {};
  }

  void expectNothingLost() const {
    EXPECT_TRUE(testing::lostOrChanged(before_, testing::snapshotTree(scratch_.path())).empty());
  }

 private:
  testing::TemporaryFolder scratch_;
  testing::TreeSnapshot before_;
};

TEST(DeliveryFaults, EveryFailingCallIsReportedAndNothingPartialIsPublished) {
  struct Kind {
    FaultCall call;
    int error;
    const char* name;
  };
  // Closes are left out: the descriptors whose close the publication does
  // not check are folders opened for reading, whose close cannot lose data.
  const Kind kinds[] = {{FaultCall::Write, ENOSPC, "write"},
                        {FaultCall::Fsync, EIO, "fsync"},
                        {FaultCall::Mkdir, ENOSPC, "mkdir"},
                        {FaultCall::Rename, EIO, "rename"}};
  // A clean publication tells how many calls of each kind there are.
  FaultInjectingFileOperations counter(Fault{FaultCall::Open, "", 1, 0, 0});
  ASSERT_TRUE(Scene().publish(counter).published);
  for (const Kind& kind : kinds) {
    ASSERT_GT(counter.calls(kind.call), 0) << kind.name;
    for (int nth = 1; nth <= counter.calls(kind.call); ++nth) {
      SCOPED_TRACE(std::string(kind.name) + " #" + std::to_string(nth));
      const Scene scene;
      FaultInjectingFileOperations files(Fault{kind.call, "", nth, 1, kind.error});
      const PublicationRun run = scene.publish(files);
      ASSERT_EQ(files.changedCalls(), 1);
      EXPECT_FALSE(run.published);
      EXPECT_EQ(run.error.domain, OstrelCaptureDeliveryErrorDomain);
      EXPECT_EQ(run.error.systemErrno, kind.error) << run.error.debugString();
      const std::vector<std::filesystem::path> added = scene.newImages();
      if (run.error.code == kCompletionUnconfirmed) {
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(testing::readWhole(added.front()), scene.privateCopy());
        EXPECT_EQ(run.partial.filename(), added.front().filename());
      } else {
        EXPECT_EQ(run.error.code, kWritingFailed) << run.error.debugString();
        EXPECT_TRUE(added.empty());
      }
      scene.expectNothingLost();
    }
  }
}

TEST(DeliveryFaults, InterruptedAndShortWritesPublishTheWholeImage) {
  const Fault faults[] = {{FaultCall::Write, "", 1, 300, EINTR}, {FaultCall::Write, "", 1, 0, 0, 4093}};
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.error == EINTR ? "EINTR storm" : "short writes");
    const Scene scene;
    FaultInjectingFileOperations files(fault);
    const PublicationRun run = scene.publish(files);
    ASSERT_TRUE(run.published) << run.error.debugString();
    EXPECT_GT(files.changedCalls(), 0);
    const std::vector<std::filesystem::path> added = scene.newImages();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_FALSE(scene.privateCopy().empty());
    EXPECT_EQ(testing::readWhole(added.front()), scene.privateCopy());
    scene.expectNothingLost();
  }
}


// A capture folder on a drive whose file system has no unnamed files (vfat,
// exfat: a USB drive): the archive is on another volume, and every O_TMPFILE
// open is refused as such a file system refuses it. Besides the one fault, it
// remembers the names created in the capture folder.
class DriveWithoutUnnamedFiles : public FaultInjectingFileOperations {
 public:
  DriveWithoutUnnamedFiles(Fault fault, const std::filesystem::path& archive)
      : FaultInjectingFileOperations(std::move(fault)), archive_(std::filesystem::canonical(archive)) {}

  int openAt(int directoryFd, const char* name, int flags, mode_t mode) override {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
      ++refusedUnnamed_;
      errno = EOPNOTSUPP;
      return -1;
    }
    if ((flags & O_CREAT) != 0) created_.insert(name);
    return FaultInjectingFileOperations::openAt(directoryFd, name, flags, mode);
  }
  int fstat(int fd, struct stat* status) override {
    const int result = FaultInjectingFileOperations::fstat(fd, status);
    const auto path = realPathForDescriptor(fd);
    if (result == 0 && path && pathContainsPath(archive_, *path)) status->st_dev ^= 0x5a5a;
    return result;
  }

  int refusedUnnamed() const { return refusedUnnamed_; }
  // The names created that are neither archive files nor the staging file of
  // a shared volume: the capture folder's staging names.
  std::vector<std::string> stagingNames() const {
    std::vector<std::string> names;
    for (const std::string& name : created_) {
      if (name.starts_with(".")) names.push_back(name);
    }
    return names;
  }

 private:
  std::filesystem::path archive_;
  int refusedUnnamed_ = 0;
  std::set<std::string> created_;
};

TEST(DeliveryFaults, WithoutUnnamedFilesTheImageIsStagedUnderAHiddenName) {
  struct Case {
    const char* name;
    Fault fault;
  };
  const Case cases[] = {
      {"exclusive rename", Fault{FaultCall::Open, "", 1, 0, 0}},
      // A file system that does not know the no-replace flag: link, then unlink.
      {"link and unlink", Fault{FaultCall::Rename, "", 1, 1, EINVAL}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene scene;
    DriveWithoutUnnamedFiles files(c.fault, scene.archive());
    const PublicationRun run = scene.publish(files);
    ASSERT_TRUE(run.published) << run.error.debugString();
    EXPECT_GT(files.refusedUnnamed(), 0);
    const std::vector<std::filesystem::path> added = scene.newImages();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added.front(), *run.published);
    EXPECT_EQ(testing::readWhole(added.front()), scene.privateCopy());
    EXPECT_EQ(std::filesystem::status(added.front()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Staged under one hidden name that no watcher takes for an image.
    const std::vector<std::string> staging = files.stagingNames();
    ASSERT_EQ(staging.size(), 1u);
    for (const char* extension : {".jpg", ".tif", ".png"}) EXPECT_FALSE(staging.front().ends_with(extension));
    scene.expectNothingLost();
  }
}

TEST(DeliveryFaults, WithoutUnnamedFilesEveryFailureLeavesNothingInTheCaptureFolder) {
  struct Kind {
    FaultCall call;
    int error;
    const char* name;
  };
  const Kind kinds[] = {{FaultCall::Open, EACCES, "open"},     {FaultCall::Write, ENOSPC, "write"},
                        {FaultCall::Fsync, EIO, "fsync"},      {FaultCall::Fchmod, EIO, "fchmod"},
                        {FaultCall::Rename, EIO, "rename"},    {FaultCall::Rename, EEXIST, "rename onto a name"},
                        {FaultCall::Close, EIO, "close"}};
  // Only the calls on the staging file: the sweeps above cover the rest.
  const std::string staging = ".*";
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const Scene scene;
    // A rename concerns the name it moves to: the published one.
    const std::string name = kind.call == FaultCall::Rename ? std::string("ostrel-*") : staging;
    DriveWithoutUnnamedFiles files(Fault{kind.call, name, 1, 1, kind.error}, scene.archive());
    const PublicationRun run = scene.publish(files);
    ASSERT_EQ(files.changedCalls(), 1);
    EXPECT_FALSE(run.published);
    EXPECT_EQ(run.error.code, kWritingFailed) << run.error.debugString();
    EXPECT_EQ(run.error.systemErrno, kind.error) << run.error.debugString();
    EXPECT_TRUE(scene.newImages().empty());
    scene.expectNothingLost();
  }
}

}  // namespace
}  // namespace ostrel
