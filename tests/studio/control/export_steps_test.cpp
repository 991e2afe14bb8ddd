// The file work of the exports on its own: the preview is moved into place
// under its name only when nothing stands there (no file is replaced and no
// link followed), and a provenance that JSON cannot hold is never written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "common/digest.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/delivery/experimental_export.h"
#include "studio/capture/calibrated_export_step.h"
#include "studio/capture/preview_export_step.h"
#include "tests/support/file_reading.h"
#include "tests/support/file_writing.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // A directory iterator gives its entries in no specified order, so the names are sorted to make
  // two listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

OstrelDisplaySnapshot greyRamp() {
  OstrelDisplaySnapshot snapshot;
  snapshot.width = 950;
  snapshot.height = 1350;
  // Each row is 10 bytes longer than the 950 pixel width, so the image has padded rows and not one
  // tightly packed block.
  snapshot.bytesPerRow = 960;
  snapshot.bytes.resize(snapshot.bytesPerRow * snapshot.height);
  // 960 is no multiple of 251, so neighbouring rows differ: row 0 starts at 0 and row 1 at 960 %
  // 251 = 207.
  for (std::size_t i = 0; i < snapshot.bytes.size(); ++i) snapshot.bytes[i] = static_cast<std::uint8_t>(i % 251);
  return snapshot;
}

// The literal holds no zero byte, so the view made from it spans all eight bytes.
constexpr std::string_view kPNGSignature = "\x89PNG\r\n\x1a\n";

TEST(PreviewExportStep, WritesANewFileUnderItsNameAndLeavesNoTemporaryFile) {
  ostrel::testing::TemporaryFolder folder;
  const std::filesystem::path file = folder.path() / "ostrel-calibrated-preview.png";
  Error error;
  ASSERT_TRUE(writePreviewExportStep(greyRamp(), file, &error)) << error.description();
  EXPECT_EQ(ostrel::testing::readWhole(file).substr(0, kPNGSignature.size()), kPNGSignature);
  // The match is on the complete listing, so a leftover temporary file fails it as well as a
  // missing export.
  EXPECT_THAT(namesIn(folder.path()), ElementsAre("ostrel-calibrated-preview.png"));
}

TEST(PreviewExportStep, NeverReplacesAFileOrWritesThroughALinkAtItsName) {
  ostrel::testing::TemporaryFolder folder;
  const std::filesystem::path file = folder.path() / "preview.png";
  const std::filesystem::path target = folder.path() / "target.png";
  struct Case {
    const char* name;
    void (*arrange)(const std::filesystem::path& file, const std::filesystem::path& target);
  };
  const Case cases[] = {
      {"an existing file",
       [](const std::filesystem::path& f, const std::filesystem::path&) { ostrel::testing::writeFile(f, "earlier"); }},
      {"a link to a file",
       [](const std::filesystem::path& f, const std::filesystem::path& t) {
         ostrel::testing::writeFile(t, "earlier");
         std::filesystem::create_symlink(t, f);
       }},
      {"a dangling link",
       [](const std::filesystem::path& f, const std::filesystem::path& t) { std::filesystem::create_symlink(t, f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left. Removing a link removes the link itself and not its
    // target, and removing an absent path is no error.
    std::filesystem::remove(file);
    std::filesystem::remove(target);
    c.arrange(file, target);
    const std::vector<std::string> before = namesIn(folder.path());
    Error error;
    EXPECT_FALSE(writePreviewExportStep(greyRamp(), file, &error));
    // A dangling link gives the same error as a file: the name is taken even though nothing can be
    // opened through it.
    EXPECT_EQ(error.systemErrno, EEXIST);
    EXPECT_EQ(namesIn(folder.path()), before);  // nothing added, the temporary file gone
    // This follows links and holds just in the case that wrote a target. For the dangling link,
    // the listing above already shows that no target was created.
    if (std::filesystem::exists(target)) {
      EXPECT_TRUE(ostrel::testing::readWhole(target) == "earlier") << "the link's target was written";
    }
    // A link swapped for a regular file would leave the same names in the folder. It would no
    // longer be a symlink, though, so its content is read here and fails the comparison.
    if (!std::filesystem::is_symlink(file)) {
      EXPECT_TRUE(ostrel::testing::readWhole(file) == "earlier") << "the file was replaced";
    }
  }
}

TEST(PreviewExportStep, RefusesWhatItCannotEncodeOrPlace) {
  ostrel::testing::TemporaryFolder folder;
  Error error;
  // Three separate refusals: a snapshot with nothing set, a path that is not absolute, and a
  // parent folder that does not exist.
  EXPECT_FALSE(writePreviewExportStep(OstrelDisplaySnapshot{}, folder.path() / "empty.png", &error));
  EXPECT_FALSE(writePreviewExportStep(greyRamp(), "relative.png", &error));
  EXPECT_FALSE(writePreviewExportStep(greyRamp(), folder.path() / "missing" / "preview.png", &error));
  // An empty listing also shows that the missing parent folder was not created along the way.
  EXPECT_THAT(namesIn(folder.path()), IsEmpty());
}

OstrelExperimentalExportSnapshot snapshotWithMean(double mean) {
  std::vector<std::uint8_t> pixels(2'565'000, 0);
  // The digest must be taken before the pixels are moved into the snapshot below. The mean goes in
  // unchecked, so a NaN or an infinity reaches the export step.
  Json provenance{
      {"sensorSerial", "S0000001"}, {"calibratedRasterSha256", lowercaseSHA256Hex(pixels)}, {"preRepairMean", mean}};
  return OstrelExperimentalExportSnapshot(std::move(pixels), std::move(provenance));
}

TEST(CalibratedExportStep, AProvenanceHoldingANumberJSONCannotWriteFailsAndWritesNothing) {
  ostrel::testing::TemporaryFolder folder;
  // JSON has no literal for either value. Both passes share one folder, so the single listing
  // after the loop covers them together.
  for (const double number : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    const CalibratedExportOutcome outcome = runCalibratedExportStep(snapshotWithMean(number), folder.path());
    EXPECT_FALSE(outcome.folder);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->description(), "The calibrated image could not be encoded.");
  }
  EXPECT_THAT(namesIn(folder.path()), IsEmpty());

  // The same record with a finite number is written.
  const CalibratedExportOutcome written = runCalibratedExportStep(snapshotWithMean(512.5), folder.path());
  // Stops the test before the optional folder is dereferenced below. 512.5 is exact in binary, so
  // its decimal text needs no rounding and can be searched for as written.
  ASSERT_TRUE(written.folder);
  EXPECT_THAT(ostrel::testing::readWhole(*written.folder / "provenance.json"), ::testing::HasSubstr("512.5"));
}

}  // namespace
}  // namespace ostrel::studio
