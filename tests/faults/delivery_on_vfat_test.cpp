// A publication onto a real vfat file system (what a USB drive usually
// carries), mounted from a small image file through a loop device: vfat has no
// unnamed files, keeps no Unix modes of its own and refuses a mode change
// that its mount options cannot express. The test is skipped where the
// machine cannot make or mount the image; it never leaves a mount behind.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "imaging/delivery/single_image_publication.h"
#include "tests/imaging/delivery/delivery_test_support.h"
#include "tests/support/file_reading.h"
#include "tests/support/temporary_folder.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

constexpr int kJPEG = 0;
constexpr const char* kImageSize = "16M";

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A vfat image mounted under a scratch folder for the life of the object.
class VfatMount {
 public:
  VfatMount() {
    const fs::path image = scratch_ / "drive.img";
    fs::create_directory(mountPoint());
    if (!run("truncate -s " + std::string(kImageSize) + " " + quoted(image))) return;
    if (!run("mkfs.vfat " + quoted(image))) return;
    mounted_ = run("mount -t vfat -o loop " + quoted(image) + " " + quoted(mountPoint()));
  }
  ~VfatMount() {
    // A lazy unmount still detaches the mount should something hold it open.
    if (mounted_ && !run("umount " + quoted(mountPoint()))) static_cast<void>(run("umount -l " + quoted(mountPoint())));
  }
  VfatMount(const VfatMount&) = delete;
  VfatMount& operator=(const VfatMount&) = delete;

  bool mounted() const { return mounted_; }
  fs::path mountPoint() const { return scratch_ / "drive"; }

 private:
  testing::TemporaryFolder scratch_;
  bool mounted_ = false;
};

std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(DeliveryOnVfat, PublishesOneWholeImageAndLeavesNoStagingFile) {
  const VfatMount drive;
  if (!drive.mounted()) GTEST_SKIP() << "no vfat image can be made and mounted here";
  const fs::path capture = drive.mountPoint() / "Radiographs";
  fs::create_directory(capture);
  const testing::TemporaryFolder archiveRoot;

  const auto& c = testing::calibratedCapture();
  const OstrelDisplaySnapshot snapshot = testing::displaySnapshot();
  Error error;
  const auto published = OstrelDeliverSingleCalibratedImage(c.result.get(), c.raw, c.payload, snapshot,
                                                            testing::sampleRecipe(), capture, archiveRoot.path(),
                                                            kJPEG, &error);
  ASSERT_TRUE(published) << error.debugString();
  EXPECT_EQ(entriesOf(capture), std::vector<std::string>{published->filename().string()});
  const std::vector<std::string> archives = entriesOf(archiveRoot.path());
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(testing::readWholeBytes(*published),
            testing::readWholeBytes(archiveRoot.path() / archives.front() / "exported-image.jpg"));

  // A second delivery of the same capture gets its own name beside the first.
  const auto second = OstrelDeliverSingleCalibratedImage(c.result.get(), c.raw, c.payload, snapshot,
                                                         testing::sampleRecipe(), capture, archiveRoot.path(), kJPEG,
                                                         &error);
  ASSERT_TRUE(second) << error.debugString();
  EXPECT_EQ(entriesOf(capture).size(), 2u);
}

}  // namespace
}  // namespace ostrel
