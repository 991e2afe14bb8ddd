/*
 * Exercises the export of a decoded 12-bit image into a new private folder, using the real file
 * system except where calls are made to fail. The tests build an image from synthetic samples,
 * export it beside a short payload, then check the files on disk, the returned report or the
 * error. The preview window has its own test on samples laid out so that the expected value can be
 * worked out by hand. Failure cases swap in file operations that fail at a counted call, so they
 * depend on the order in which the exporter writes, flushes and sets modes.
 */
#include "imaging/delivery/decode_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/delivery/pretty_json.h"
#include "synthetic/payload/phantoms.h"
#include "tests/imaging/delivery/failing_file_operations.h"
#include "tests/support/file_reading.h"
#include "tests/support/temporary_folder.h"

namespace ostrel {
namespace {

using testing::FailingFileOperations;
using testing::TemporaryFolder;

// Five arbitrary bytes are enough here: the tests expect the export to succeed with them, so the
// payload reaches the report as a digest and a length and need not decode to the image.
const std::vector<std::uint8_t> kPayload = {1, 2, 3, 4, 5};

// The window by sorting, independent of the histogram walk.
double valueAtRankBySorting(std::vector<std::uint16_t> samples, double fraction) {
  // The samples come in by value, so sorting leaves the caller's vector in image order.
  std::sort(samples.begin(), samples.end());
  // Ranks run from 0 to size - 1, so the input must not be empty and the fraction must lie between
  // 0 and 1; the subtraction would wrap round on an empty vector.
  const double rank = fraction * static_cast<double>(samples.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(rank));
  const auto above = static_cast<std::size_t>(std::ceil(rank));
  // On a whole rank, below and above are the same index, so the difference is zero and the sample
  // comes back unchanged.
  return samples[below] + (rank - std::floor(rank)) * (double(samples[above]) - double(samples[below]));
}

TEST(DecodeExport, WritesFourPrivateFilesAndTheReport) {
  TemporaryFolder parent;
  const auto samples = fixtures::smoothPhantomWithNoise(7);
  const OstrelDecodedImage image(samples);
  const auto folder = parent / "export";
  Error error;
  const auto report = OstrelExportDecodedImage(image, kPayload, folder, &error);
  ASSERT_TRUE(report) << error.debugString();

  EXPECT_EQ(testing::modeOf(folder), 0700u);
  // The order matters: the report's list is compared with this one as an array, so a reordered
  // list fails even with the same names in it.
  const char* names[] = {"decoded-u16le.raw", "decoded-u16.tif", "decoded-windowed.png", "decode-report.json"};
  for (const char* name : names) EXPECT_EQ(testing::modeOf(folder / name), 0600u) << name;
  EXPECT_EQ((*report)["files"], Json(std::vector<std::string>(std::begin(names), std::end(names))));

  const auto raw = testing::readWholeBytes(folder / "decoded-u16le.raw");
  // The form with both end iterators also compares the lengths, so a truncated or overlong raw
  // file fails too.
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), image.pixelData().begin(), image.pixelData().end()));
  EXPECT_EQ((*report)["rawSha256"], lowercaseSHA256Hex(raw));
  EXPECT_EQ((*report)["payloadSha256"], lowercaseSHA256Hex(kPayload));
  EXPECT_EQ((*report)["sourcePayloadBytes"], 5);
  EXPECT_EQ((*report)["operation"], "native-macos-image-decode");
  EXPECT_EQ((*report)["calibrated"], false);
  EXPECT_EQ((*report)["minimum"], *std::min_element(samples.begin(), samples.end()));
  EXPECT_EQ((*report)["maximum"], *std::max_element(samples.begin(), samples.end()));
  // The window is the 0.5th to the 99.5th percentile, interpolated between ranks, and must agree
  // with plain sorting.
  EXPECT_DOUBLE_EQ((*report)["preview"]["windowLow"].get<double>(), valueAtRankBySorting(samples, 0.005));
  EXPECT_DOUBLE_EQ((*report)["preview"]["windowHigh"].get<double>(), valueAtRankBySorting(samples, 0.995));

  // The report on disk is the returned one.
  const auto text = testing::readWholeBytes(folder / "decode-report.json");
  EXPECT_EQ(parseOwnJSON(std::string(text.begin(), text.end())), *report);
}

TEST(DecodeExport, WindowInterpolatesBetweenNeighbouringRanks) {
  // The low rank is 6412.495: with 6,413 zeros below 1000s, s(6412) = 0 and
  // s(6413) = 1000, so the low window is 0.495 of the way up.
  std::vector<std::uint16_t> samples(OstrelDecodedImage::kSampleCount, 1000);
  // Fills indexes 0 to 6412, so the rank 6412.495 falls between the last zero and the first 1000.
  std::fill(samples.begin(), samples.begin() + 6413, 0);
  auto window = OstrelDecodedPreviewWindowForSamples(samples);
  ASSERT_TRUE(window);
  EXPECT_NEAR(window->low, 495.0, 1e-6);
  // Resets the samples before laying out the second case, where the lower neighbour is not zero.
  // An interpolation that scaled only the upper sample would pass the first case but not this one.
  std::fill(samples.begin(), samples.end(), 1000);
  std::fill(samples.begin(), samples.begin() + 6412, 0);  // s(6412) = 1000, s(6413) = 1000
  samples[6412] = 400;                                    // s(6412) = 400
  window = OstrelDecodedPreviewWindowForSamples(samples);
  ASSERT_TRUE(window);
  // This comes to 697. The high rank, 0.995 * 1,282,499 = 1,276,086.505, lies between two samples
  // of 1000, so the high window is exactly 1000.
  EXPECT_NEAR(window->low, 400.0 + 0.495 * 600.0, 1e-6);
  EXPECT_DOUBLE_EQ(window->high, 1000.0);
}

TEST(DecodeExport, FlatImageGivesABlackPreview) {
  TemporaryFolder parent;
  const OstrelDecodedImage image(fixtures::constantImage(2000));
  const auto report = OstrelExportDecodedImage(image, kPayload, parent / "flat", nullptr);
  ASSERT_TRUE(report);
  // With each sample at 2000 both ranks give 2000, so the window has no width. The export must
  // still succeed, and with a null error pointer.
  EXPECT_EQ((*report)["preview"]["windowLow"], (*report)["preview"]["windowHigh"]);
}

TEST(DecodeExport, RefusesBadImagesAndExistingFolders) {
  TemporaryFolder parent;
  std::vector<std::uint16_t> samples(OstrelDecodedImage::kSampleCount, 10);
  // 4096 is the first value that needs a thirteenth bit; one such sample among valid ones is
  // enough for a refusal.
  samples[12345] = 4096;
  Error error;
  EXPECT_FALSE(OstrelExportDecodedImage(OstrelDecodedImage(samples), kPayload, parent / "a", &error));
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.message, "Decoded image contains a sample outside the 12-bit range.");
  // The pixel count agrees with the stated 950 by 1349, so it is the height that is refused, not a
  // mismatch between size and data.
  EXPECT_FALSE(OstrelExportDecodedImage(OstrelDecodedImage(950, 1349, std::vector<std::uint16_t>(950 * 1349)), kPayload,
                                        parent / "b", &error));
  EXPECT_EQ(error.message, "Decoded image dimensions or pixel length are invalid.");
  // The samples are checked before the folder is made, so a refused image leaves nothing behind.
  EXPECT_FALSE(std::filesystem::exists(parent / "a"));

  // Even an empty folder is refused: the exporter must create the folder itself.
  std::filesystem::create_directory(parent / "existing");
  EXPECT_FALSE(
      OstrelExportDecodedImage(OstrelDecodedImage(fixtures::gradientPhantom()), kPayload, parent / "existing", &error));
  EXPECT_EQ(error.domain, OstrelImageExportErrorDomain);
  EXPECT_EQ(error.code, EEXIST);
  EXPECT_EQ(error.message, "Export needs a new directory. Existing files and directories are never overwritten.");
  EXPECT_TRUE(std::filesystem::is_empty(parent / "existing"));
}

TEST(DecodeExport, FailuresPartWayKeepWhatWasWritten) {
  TemporaryFolder parent;
  const OstrelDecodedImage image(fixtures::gradientPhantom());
  struct Case {
    FailingFileOperations::Call call;
    // Counted from 1 for each kind of call; 0 makes each call of that kind fail.
    int nth;
    int number;
    int code;
    const char* message;
    std::size_t filesLeft;
  };
  using Call = FailingFileOperations::Call;
  // The counts follow the export order: raw, TIFF, PNG, report, then the folder. Flush 3 is
  // therefore the PNG's and flush 5 the folder's, while the first mode change is the folder's,
  // before a file exists.
  const Case cases[] = {
      {Call::Write, 0, ENOSPC, ENOSPC, "Export write failed. Partial output was preserved for inspection.", 3},
      {Call::Fsync, 3, EIO, EIO, "Unable to flush the export to storage.", 3},
      {Call::Fsync, 5, EIO, EIO, "Unable to flush the export directory to storage.", 4},
      {Call::Fchmod, 1, EPERM, EPERM, "Unable to secure the export directory.", 0},
  };
  int index = 0;
  for (const Case& c : cases) {
    FailingFileOperations files;
    files.failAt(c.call, c.nth, c.number);
    // Replaces the setting made just above, as one failure is kept per kind of call. Raw and TIFF
    // take one write each, so the third is the PNG's; that file has been created by then and
    // counts among the three left.
    if (c.call == Call::Write) files.failAt(Call::Write, 3, ENOSPC);  // the PNG's write
    // A new name for each case, since the folder left by the case before would be refused as
    // existing.
    const auto folder = parent / ("export-" + std::to_string(index++));
    Error error;
    EXPECT_FALSE(OstrelExportDecodedImage(image, kPayload, folder, &error, files)) << c.message;
    EXPECT_EQ(error.code, c.code) << c.message;
    EXPECT_EQ(error.systemErrno, c.number) << c.message;
    EXPECT_EQ(error.message, c.message);
    std::size_t left = 0;
    // The iterator throws if the folder is gone, so the count also shows that the folder itself
    // was kept.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++left;
    EXPECT_EQ(left, c.filesLeft) << c.message;
  }
}

}  // namespace
}  // namespace ostrel
