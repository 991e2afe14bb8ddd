/*
 * Delivers captures into temporary folders and checks the files read back from disk, or the error
 * reported when a delivery is refused. One test archives the full calibrated capture; the rule
 * tests start from smallCapture, a raster with a matching snapshot, and change one thing at a
 * time. FailingFileOperations takes the place of the file system calls where a test needs a remote
 * volume, a name clash or a full disk. Each test has its own folder, so none depends on what
 * another one left behind.
 */
#include "imaging/delivery/capture_delivery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "imaging/delivery/pretty_json.h"
#include "tests/imaging/delivery/delivery_test_support.h"
#include "tests/imaging/delivery/failing_file_operations.h"
#include "tests/support/file_reading.h"
#include "tests/support/temporary_folder.h"

namespace ostrel {
namespace {

using testing::calibratedCapture;
using testing::displaySnapshot;
using testing::FailingFileOperations;
using testing::sampleRecipe;
using testing::TemporaryFolder;

Json readJSON(const std::filesystem::path& path) {
  const auto bytes = testing::readWholeBytes(path);
  // Text that does not parse becomes a default Json, so the problem shows in the checks that
  // follow and not as an error from this helper.
  return parseOwnJSON(std::string(bytes.begin(), bytes.end())).value_or(Json());
}

// A small uncalibrated raster and its snapshot, for the input rules.
struct SmallCapture {
  OstrelDecodedImage image;
  OstrelDisplaySnapshot snapshot;
};

SmallCapture smallCapture(std::size_t width, std::size_t height) {
  // 1234 lies within the 12-bit range, and the snapshot gets the raster's own size with unpadded
  // rows. The pair is accepted as it stands, so a refusal comes from what a test changed.
  SmallCapture capture{OstrelDecodedImage(width, height, std::vector<std::uint16_t>(width * height, 1234)), {}};
  capture.snapshot.width = width;
  capture.snapshot.height = height;
  capture.snapshot.bytesPerRow = width;
  capture.snapshot.bytes.assign(width * height, 77);
  return capture;
}

TEST(CaptureDelivery, ArchivesTheCalibratedCapture) {
  const auto& capture = calibratedCapture();
  const auto snapshot = displaySnapshot(/*quarterTurn=*/true);
  TemporaryFolder archive;
  Error error;
  const auto folder = OstrelDeliverCalibratedCapture(capture.result.get(), capture.raw, capture.payload, snapshot,
                                                     sampleRecipe(), archive.path(), &error);
  ASSERT_TRUE(folder) << error.debugString();
  const std::string name = folder->filename().string();
  EXPECT_TRUE(name.starts_with("ostrel-"));
  EXPECT_EQ(name.size(), 7u + 36u);
  // Folder and files are open to their owner only: 0700 here, 0600 for each file below.
  EXPECT_EQ(testing::modeOf(*folder), 0700u);
  for (const char* file : {"calibrated-unenhanced.tif", "display-preview.png", "presentation.json"}) {
    EXPECT_EQ(testing::modeOf(*folder / file), 0600u) << file;
  }

  const Json record = readJSON(*folder / "presentation.json");
  EXPECT_EQ(record["schema"], "ostrel-capture-delivery");
  EXPECT_EQ(record["schemaVersion"], 2);
  // The flag has to be the number 1 and not the JSON value true, so its type is checked as well.
  EXPECT_TRUE(record["calibrated"].is_number());
  EXPECT_EQ(record["calibrated"], 1);
  EXPECT_EQ(record["sourceRawSha256"], lowercaseSHA256Hex(capture.raw));
  EXPECT_EQ(record["recipe"], sampleRecipe());
  EXPECT_EQ(record["calibration"]["calibratedRasterSha256"], capture.result->calibratedSHA256);
  EXPECT_EQ(record["tiffPixelStage"], "calibrated-unenhanced");
  const Json& tiff = record["outputs"][0];
  const Json& png = record["outputs"][1];
  // The entry counts catch a field that is added to or lost from an output record, which the
  // checks by name would miss.
  EXPECT_EQ(tiff.size(), 9u);
  EXPECT_EQ(png.size(), 7u);
  // The recorded digests are compared with the files as read back, which ties the record to the
  // bytes that really reached the disk.
  EXPECT_EQ(tiff["sha256"], lowercaseSHA256Hex(testing::readWholeBytes(*folder / "calibrated-unenhanced.tif")));
  EXPECT_EQ(png["sha256"], lowercaseSHA256Hex(testing::readWholeBytes(*folder / "display-preview.png")));
  EXPECT_EQ(tiff["width"], 950);
  EXPECT_EQ(png["width"], 1350);  // the snapshot is turned a quarter
  EXPECT_EQ(png["height"], 950);
}

TEST(CaptureDelivery, RasterAndSampleRules) {
  TemporaryFolder archive;
  struct Case {
    std::size_t width, height;
    bool accepted;
  };
  // Either orientation of 950 x 1350 is the limit. 1351 x 900 has fewer pixels than that,
  // 1,215,900 against 1,282,500, and is still refused for its longer side; 1350 x 951 goes over on
  // the shorter one.
  const Case cases[] = {{950, 1350, true}, {1350, 950, true}, {1351, 900, false}, {1350, 951, false}, {1, 1, true}};
  for (const Case& c : cases) {
    const auto capture = smallCapture(c.width, c.height);
    Error error;
    const auto folder = OstrelDeliverCapture(capture.image, capture.snapshot, Json::object(), archive.path(), &error);
    EXPECT_EQ(folder.has_value(), c.accepted) << c.width << "x" << c.height;
    if (!c.accepted) {
      EXPECT_EQ(error.code, 1);
      EXPECT_EQ(error.message, "Capture delivery requires a complete, bounded original raster.");
    } else {
      EXPECT_TRUE(std::filesystem::exists(*folder / "original-uncalibrated.tif"));
      // Uncalibrated deliveries carry schema version 1, the calibrated one above version 2.
      EXPECT_EQ(readJSON(*folder / "presentation.json")["schemaVersion"], 1);
    }
  }
  std::vector<std::uint16_t> samples(950 * 1350, 100);
  // 4096 is the first value that does not fit in 12 bits. One such sample refuses the whole
  // capture; it is not clamped.
  samples[777] = 4096;
  auto capture = smallCapture(950, 1350);
  Error error;
  EXPECT_FALSE(
      OstrelDeliverCapture(OstrelDecodedImage(samples), capture.snapshot, Json::object(), archive.path(), &error));
  EXPECT_EQ(error.message, "Capture delivery found an original sample outside the 12-bit range.");
}

TEST(CaptureDelivery, SnapshotRules) {
  TemporaryFolder archive;
  struct Case {
    const char* name;
    std::function<void(OstrelDisplaySnapshot&)> change;
    bool accepted;
  };
  // Each change leaves the rest of the snapshot consistent where it can, so that one rule is
  // tested at a time. With rows shorter than the width the plane still has its full 1,282,500
  // bytes, and with the height reduced to 1349 it has more than it needs. Padded rows are allowed
  // up to 16,384 bytes.
  const Case cases[] = {
      {"alpha", [](auto& s) { s.hasAlpha = true; }, false},
      {"16 bits", [](auto& s) { s.bitsPerSample = 16; }, false},
      {"RGB", [](auto& s) { s.colorSpace = OstrelSnapshotColorSpace::DeviceRGB; }, false},
      {"calibrated white", [](auto& s) { s.colorSpace = OstrelSnapshotColorSpace::CalibratedWhite; }, true},
      {"planar", [](auto& s) { s.planar = true; }, false},
      {"rows of 16,385 bytes",
       [](auto& s) {
         // Set before the plane is resized, because the new size is computed from it. The plane is
         // then complete, and the row length alone is one byte too long.
         s.bytesPerRow = 16'385;
         s.bytes.assign(s.height * s.bytesPerRow, 0);
       },
       false},
      {"rows of 16,384 bytes",
       [](auto& s) {
         s.bytesPerRow = 16'384;
         s.bytes.assign(s.height * s.bytesPerRow, 0);
       },
       true},
      {"rows shorter than the width", [](auto& s) { s.bytesPerRow = s.width - 1; }, false},
      {"plane one byte short", [](auto& s) { s.bytes.pop_back(); }, false},
      {"quarter turn",
       [](auto& s) {
         // After the swap the width is 1350, which the next line takes as the row length. The
         // plane keeps its byte count, since 950 x 1350 is the same either way round.
         std::swap(s.width, s.height);
         s.bytesPerRow = s.width;
       },
       true},
      {"other size", [](auto& s) { s.height -= 1; }, false},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that a change does not carry over to the next one.
    auto capture = smallCapture(950, 1350);
    c.change(capture.snapshot);
    Error error;
    const auto folder = OstrelDeliverCapture(capture.image, capture.snapshot, Json::object(), archive.path(), &error);
    EXPECT_EQ(folder.has_value(), c.accepted) << c.name;
    if (!c.accepted) {
      EXPECT_EQ(error.message, "Capture delivery requires the complete current 8-bit grayscale display snapshot.")
          << c.name;
    }
  }
}

TEST(CaptureDelivery, RecipeBounds) {
  TemporaryFolder archive;
  // Wraps the number 1 in the given count of objects, so the number lies that many levels below
  // the root: nested(2) is {"n": {"n": 1}}.
  auto nested = [](int levels) {
    Json value = 1;
    for (int i = 0; i < levels; ++i) value = Json{{"n", value}};
    return value;
  };
  Json manyValues = Json::object();
  for (int i = 0; i < 4; ++i) manyValues["k" + std::to_string(i)] = Json::array();
  // Spread over four arrays of 255 elements, so that no single array is too long and only the
  // total count is at fault.
  for (int i = 0; i < 1020; ++i) manyValues["k" + std::to_string(i % 4)].push_back(i);  // 1 + 4 + 1020 = 1025
  Json justEnough = manyValues;
  // One element fewer makes exactly 1,024 values, the largest count accepted.
  justEnough["k0"].erase(0);
  Json wideObject = Json::object();
  // 129 entries make only 130 values with the root, so it is the entry count of one object that is
  // refused and not the total.
  for (int i = 0; i < 129; ++i) wideObject["k" + std::to_string(i)] = i;
  struct Case {
    const char* name;
    Json recipe;
    bool accepted;
  };
  const Case cases[] = {
      {"eight levels below the root", nested(8), true},
      {"nine levels below the root", nested(9), false},
      {"1,024 values", justEnough, true},
      {"1,025 values", manyValues, false},
      {"4,096-unit string", Json{{"s", std::string(4096, 'x')}}, true},
      {"4,097-unit string", Json{{"s", std::string(4097, 'x')}}, false},
      {"2,048 astral characters",
       Json{{"s",
             [] {
               std::string text;
               // Each of these characters takes four bytes in UTF-8 but two units in UTF-16. 2,048
               // of them are 8,192 bytes and 4,096 units, so acceptance shows that the string
               // limit counts UTF-16 units.
               for (int i = 0; i < 2048; ++i) text += "\xF0\x9F\x98\x80";
               return text;
             }()}},
       true},
      {"257-element array", Json{{"a", Json(std::vector<int>(257, 0))}}, false},
      {"129-entry object", wideObject, false},
      {"129-unit key", Json{{std::string(129, 'k'), 0}}, false},
      {"infinite number", Json{{"x", std::numeric_limits<double>::infinity()}}, false},
      {"not an object", Json::array(), false},
      {"booleans and null", Json{{"b", true}, {"n", nullptr}}, true},
  };
  for (const Case& c : cases) {
    const auto capture = smallCapture(20, 10);
    Error error;
    const auto folder = OstrelDeliverCapture(capture.image, capture.snapshot, c.recipe, archive.path(), &error);
    EXPECT_EQ(folder.has_value(), c.accepted) << c.name;
    if (!c.accepted) {
      EXPECT_EQ(error.code, 1) << c.name;
      EXPECT_EQ(error.message, "Capture delivery presentation settings are invalid or exceed their bounds.") << c.name;
    } else {
      // An accepted recipe must come back from the file equal to what was passed in, with booleans
      // and null kept as such.
      EXPECT_EQ(readJSON(*folder / "presentation.json")["recipe"], c.recipe) << c.name;
    }
  }
  // Within every bound but above 64 KiB as JSON text.
  Json large = Json::object();
  // 20 strings of 4,000 characters are 80,000 characters, above 65,536, while each string and the
  // entry count stay within their own limits. The size of the text is therefore a separate check
  // with its own message.
  for (int i = 0; i < 20; ++i) large["k" + std::to_string(i)] = std::string(4000, 'x');
  const auto capture = smallCapture(20, 10);
  Error error;
  EXPECT_FALSE(OstrelDeliverCapture(capture.image, capture.snapshot, large, archive.path(), &error));
  EXPECT_EQ(error.message, "Capture delivery presentation settings could not be saved as bounded JSON.");
}

TEST(CaptureDelivery, DestinationRules) {
  TemporaryFolder parent;
  std::filesystem::create_directory(parent / "real");
  // The link points to a usable folder, so its refusal below is due to the link itself and not to
  // its target.
  std::filesystem::create_directory_symlink(parent / "real", parent / "link");
  const auto capture = smallCapture(20, 10);
  Error error;
  EXPECT_FALSE(OstrelDeliverCapture(capture.image, capture.snapshot, Json::object(), "", &error));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(error.message, "Choose an existing local folder for capture delivery.");
  EXPECT_FALSE(OstrelDeliverCapture(capture.image, capture.snapshot, Json::object(), parent / "link", &error));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(error.message, "The capture destination must be an existing accessible folder, not a file or symlink.");
  FailingFileOperations network;
  // Makes the folder look as if it were on a remote volume, so the rule can be tested without a
  // network mount.
  network.setVolumeLocality(VolumeLocality::NotLocal);
  EXPECT_FALSE(
      OstrelDeliverCapture(capture.image, capture.snapshot, Json::object(), parent / "real", &error, nullptr, network));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(error.message, "Capture delivery requires a local filesystem destination.");
  // The refusals must come before anything is created, both through the link and directly.
  EXPECT_TRUE(std::filesystem::is_empty(parent / "real"));
}

TEST(CaptureDelivery, FolderNameClashesAreRetriedThreeTimes) {
  TemporaryFolder archive;
  const auto capture = smallCapture(20, 10);
  FailingFileOperations clashOnce;
  // The 1 makes only the first call fail, so the second attempt succeeds and two calls are
  // counted. This delivery also passes null for both the error and the partial path.
  clashOnce.failAt(FailingFileOperations::Call::MkdirAt, 1, EEXIST);
  EXPECT_TRUE(OstrelDeliverCapture(capture.image, capture.snapshot, Json::object(), archive.path(), nullptr, nullptr,
                                   clashOnce));
  EXPECT_EQ(clashOnce.calls(FailingFileOperations::Call::MkdirAt), 2);

  FailingFileOperations alwaysClash;
  // The 0 makes each call fail. Four calls are then expected: the first attempt and three retries.
  alwaysClash.failAt(FailingFileOperations::Call::MkdirAt, 0, EEXIST);
  Error error;
  // Starts with a value so that the last check can show it was cleared: no folder was created, so
  // there is no partial output to name.
  std::filesystem::path partial = "stale";
  EXPECT_FALSE(OstrelDeliverCapture(capture.image, capture.snapshot, Json::object(), archive.path(), &error, &partial,
                                    alwaysClash));
  EXPECT_EQ(alwaysClash.calls(FailingFileOperations::Call::MkdirAt), 4);
  EXPECT_EQ(error.code, 4);
  EXPECT_EQ(error.message, "Unable to create a new private capture-delivery folder. Existing files were preserved.");
  EXPECT_EQ(error.systemErrno, EEXIST);
  EXPECT_TRUE(partial.empty());
}

TEST(CaptureDelivery, AFailedRecordLeavesTheFolderWithItsImages) {
  TemporaryFolder archive;
  const auto capture = smallCapture(20, 10);
  FailingFileOperations full;
  // Only the record fails to be written. The test relies on both images being written before it,
  // as they must still be there afterwards.
  full.failWritesToName("presentation.json", ENOSPC);
  Error error;
  std::filesystem::path partial;
  EXPECT_FALSE(
      OstrelDeliverCapture(capture.image, capture.snapshot, Json::object(), archive.path(), &error, &partial, full));
  EXPECT_EQ(error.code, 4);
  EXPECT_EQ(error.message,
            "Capture delivery did not finish. Any partial output and the internal original were preserved.");
  EXPECT_EQ(error.systemErrno, ENOSPC);
  // On failure the caller learns which folder holds the partial output. The path is checked first,
  // because the two checks below look inside it.
  ASSERT_EQ(partial.parent_path(), archive.path());
  EXPECT_TRUE(std::filesystem::exists(partial / "original-uncalibrated.tif"));
  EXPECT_TRUE(std::filesystem::exists(partial / "display-preview.png"));
}

}  // namespace
}  // namespace ostrel
