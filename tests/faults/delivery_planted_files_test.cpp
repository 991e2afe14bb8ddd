// Symbolic links and FIFOs planted at the folders and names a publication
// opens or creates (capture folder, private archive, delivery folder, staging
// file, private copy, records, published name): each is refused with the
// publication's own code, nothing is written through it, and it stays.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "imaging/delivery/capture_delivery.h"
#include "imaging/delivery/single_image_publication.h"
#include "tests/faults/planting_file_operations.h"
#include "tests/faults/tree_snapshot.h"
#include "tests/imaging/delivery/delivery_test_support.h"
#include "tests/support/file_reading.h"
#include "tests/support/file_writing.h"
#include "tests/support/temporary_folder.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::Plant;
using testing::PlantBefore;
using testing::PlantingFileOperations;

// Plants links and FIFOs in the way of a publication and checks how it is refused. The first test
// puts the plant at the capture or archive path before the call; the second creates both folders
// properly and lets PlantingFileOperations place the plant while the publication runs, just before
// the chosen name is created or renamed to. Both use a fresh Scene per case, compare error code
// and message, and then check that the plant is intact and the link's target unchanged.
constexpr int kPNG = 2;
// A dangling link is refused by the same exclusive create as any link; the
// publication is costly enough to try only the two kinds of plant.
constexpr Plant kPlants[] = {Plant::SymbolicLink, Plant::FIFO};

// Four of these messages come with code 4, so the code alone does not tell which step refused. The
// tests compare the exact text for that reason, and a reworded message must be changed here too.
constexpr const char* kArchiveUnfinished =
    "Capture delivery did not finish. Any partial output and the internal original were preserved.";
constexpr const char* kBackupFailed =
    "The private export backup could not be saved. Nothing was published to the capture folder.";
constexpr const char* kStagingFailed =
    "Safe staging outside the capture folder failed. The private image is preserved; nothing was published.";
constexpr const char* kPublishRefused =
    "The image could not be published without overwriting an existing file. Its private backup is preserved; do not "
    "repeat the exposure.";
constexpr const char* kCompletionUnconfirmed =
    "The image was published, but its completion record could not be confirmed. It may already have been "
    "imported. Do not retry automatically or repeat the exposure.";
constexpr const char* kFoldersRefused =
    "Capture export and private archive must be accessible, separate local folders. Neither may contain the other.";

// Built on the first call and then shared, so all publications here use the same display snapshot.
const OstrelDisplaySnapshot& snapshot() {
  static const OstrelDisplaySnapshot made = testing::displaySnapshot();
  return made;
}

// Only the victim file is created here. capture() and archive() merely name paths, so each test
// decides whether a real folder or a plant goes there.
class Scene {
 public:
  Scene() : victim_(scratch_ / "victim.txt"), missing_(scratch_ / "never-created") {
    testing::writeFile(victim_, "precious");
  }
  fs::path capture() const { return scratch_ / "Exports"; }
  fs::path archive() const { return scratch_ / "Delivery Archive"; }
  fs::path target(Plant plant) const { return plant == Plant::DanglingLink ? missing_ : victim_; }

  std::optional<fs::path> publish(FileOperations& files, Error* error) const {
    const auto& c = testing::calibratedCapture();
    return OstrelDeliverSingleCalibratedImage(c.result.get(), c.raw, c.payload, snapshot(), testing::sampleRecipe(),
                                              capture(), archive(), kPNG, error, nullptr, files);
  }
  // Folder refusals come before the capture is looked at.
  bool refusedBeforeAnything(Error* error) const {
    // The null capture and empty arguments are usable only because the folder check comes first; a
    // check moved ahead of it would meet them and change the expected code 2.
    return !OstrelDeliverSingleCalibratedImage(nullptr, {}, {}, OstrelDisplaySnapshot{}, Json::object(), capture(),
                                               archive(), kPNG, error, nullptr, systemFileOperations());
  }
  // Covers both kinds of link: a write through a link to the victim would alter its text, and a
  // create through a dangling link would bring the missing file into being.
  void expectVictimUntouched() const {
    EXPECT_EQ(testing::readWhole(victim_), "precious");
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing_)));
  }
  // Where a name planted during the run lies: in the capture folder, or in
  // the one delivery folder of the archive.
  fs::path plantedPath(const std::string& name) const {
    // symlink_status looks at the link itself. A plain exists would follow it and report a
    // dangling link as absent.
    if (fs::exists(fs::symlink_status(capture() / name))) return capture() / name;
    if (fs::exists(fs::symlink_status(archive() / name))) return archive() / name;
    for (const auto& entry : fs::directory_iterator(archive())) {
      if (fs::exists(fs::symlink_status(entry.path() / name))) return entry.path() / name;
    }
    return {};
  }

 private:
  // Must stay the first member, since the constructor builds the two paths below from it and
  // members are initialised in declaration order.
  testing::TemporaryFolder scratch_;
  fs::path victim_;
  fs::path missing_;
};

TEST(DeliveryPlantedFiles, FoldersThatAreNotFoldersAreRefused) {
  struct Row {
    const char* name;
    bool captureIsPlanted;
    Plant plant;
  };
  const Row rows[] = {
      {"capture folder is a FIFO", true, Plant::FIFO},
      {"archive folder is a FIFO", false, Plant::FIFO},
      {"archive folder is a symbolic link to a folder", false, Plant::SymbolicLink},
      {"capture folder is a dangling symbolic link", true, Plant::DanglingLink},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Scene scene;
    const fs::path planted = row.captureIsPlanted ? scene.capture() : scene.archive();
    // The other folder is a real one, so the planted path is the only ground for refusal.
    const fs::path real = row.captureIsPlanted ? scene.archive() : scene.capture();
    fs::create_directory(real);
    fs::path target = scene.target(row.plant);
    // The link leads to a real folder instead of the victim file, so the refusal must be due to
    // the link and not to what it points at.
    if (row.plant == Plant::SymbolicLink) {
      target = real.parent_path() / "linked folder";
      fs::create_directory(target);
    }
    if (row.plant == Plant::FIFO) {
      ASSERT_EQ(::mkfifo(planted.c_str(), 0700), 0);
    } else {
      fs::create_directory_symlink(target, planted);
    }
    Error error;
    EXPECT_TRUE(scene.refusedBeforeAnything(&error));
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.message, kFoldersRefused);
    EXPECT_TRUE(testing::plantIntact(planted, row.plant, target));
    // An empty folder shows that the refusal came before any delivery folder or image was made.
    EXPECT_TRUE(fs::is_empty(real));
    if (row.plant == Plant::SymbolicLink) {
      EXPECT_TRUE(fs::is_empty(target));
    }
    scene.expectVictimUntouched();
  }
}

TEST(DeliveryPlantedFiles, NamesPlantedDuringThePublication) {
  struct Row {
    const char* name;
    PlantBefore before;
    int code;
    const char* message;
  };
  // The published name needs PlantBefore::Rename because "ostrel-*" also matches the delivery
  // folder, which is created earlier; with AnyCreation the plant would land there, as in the last
  // loop. Code 5 belongs to the completion record alone, as the image is already out by then.
  const Row rows[] = {
      {"calibrated-unenhanced.tif", PlantBefore::AnyCreation, 4, kArchiveUnfinished},
      {"exported-image.png", PlantBefore::AnyCreation, 4, kBackupFailed},
      {"publication-prepared.json", PlantBefore::AnyCreation, 4, kBackupFailed},
      {"complete-image", PlantBefore::AnyCreation, 4, kStagingFailed},
      {"ostrel-*", PlantBefore::Rename, 4, kPublishRefused},  // the published name
      {"publication-completed.json", PlantBefore::AnyCreation, 5, kCompletionUnconfirmed},
  };
  for (const Row& row : rows) {
    for (const Plant plant : kPlants) {
      SCOPED_TRACE(std::string(row.name) + ", " + testing::plantName(plant));
      const Scene scene;
      fs::create_directory(scene.capture());
      fs::create_directory(scene.archive());
      PlantingFileOperations files(row.name, plant, scene.target(plant), row.before);
      Error error;
      EXPECT_FALSE(scene.publish(files, &error));
      // Shows that the plant was really placed. It also guards plantedPath below, where an empty
      // name would resolve to the capture folder itself.
      ASSERT_FALSE(files.plantedName().empty());
      EXPECT_EQ(error.code, row.code);
      EXPECT_EQ(error.message, row.message);
      scene.expectVictimUntouched();
      EXPECT_TRUE(testing::plantIntact(scene.plantedPath(files.plantedName()), plant, scene.target(plant)));
      // Only the planted thing, or after code 5 the whole image, is in the capture folder.
      std::size_t images = 0;
      for (const auto& entry : fs::directory_iterator(scene.capture())) {
        // In the "ostrel-*" row the plant itself lies in the capture folder and must not be
        // counted as an image.
        if (entry.path().filename() != files.plantedName()) ++images;
      }
      EXPECT_EQ(images, row.code == 5 ? 1u : 0u);
    }
  }
  // A delivery folder name that is taken is passed over for a new one.
  for (const Plant plant : kPlants) {
    SCOPED_TRACE(std::string("delivery folder, ") + testing::plantName(plant));
    const Scene scene;
    fs::create_directory(scene.capture());
    fs::create_directory(scene.archive());
    PlantingFileOperations files("ostrel-*", plant, scene.target(plant));
    Error error;
    const auto published = scene.publish(files, &error);
    ASSERT_TRUE(published) << error.debugString();
    // rfind with position 0 returns 0 only if the file name starts with the planted name. With
    // "ostrel-a" taken, "ostrel-a.png" would fail here, so the image must carry the name of the
    // new delivery folder.
    EXPECT_NE(published->filename().string().rfind(files.plantedName(), 0), 0u);
    EXPECT_TRUE(testing::plantIntact(scene.archive() / files.plantedName(), plant, scene.target(plant)));
    scene.expectVictimUntouched();
  }
}

}  // namespace
}  // namespace ostrel
