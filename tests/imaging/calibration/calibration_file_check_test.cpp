/*
 * Writes small calibration files in memory, damages them in one place and checks that
 * checkCalibrationFile returns the decoded contents or refuses with a set code and message. The
 * geometry is an argument, which allows a sensor of 16 by 12 pixels whose counts can be worked out
 * by hand. The digest passed in is computed after the damage, and damage inside a record is
 * followed by a new length and trailer, so that the earlier checks pass. An empty table leaves the
 * structural checks; a row with the file's digest adds record digests, class counts and columns.
 */
#include "imaging/calibration/calibration_file_check.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/calibration/calibration_profile.h"
#include "synthetic/calibration/calibration_file_writer.h"

namespace ostrel {
namespace {

constexpr const qcf::CalibrationGeometry& kSmall = fixtures::kSmallCalibrationGeometry;
constexpr const char* kSerial = "S1234567";
const std::vector<std::uint32_t>& kColumns = fixtures::kSmallCalibrationColumns;

// Row by row: (3, 3) is 3 * 16 + 3 = 51. The result serves as index into contents.mask and as byte
// offset in the decoded mask record, which has one byte for each pixel.
std::size_t pixel(std::size_t row, std::size_t column) { return row * kSmall.width + column; }

// Columns 2, 7 and 13, a defect at (4, 5) and a class-3 pixel at (6, 7).
fixtures::CalibrationFileContents smallContents() { return fixtures::smallCalibrationContents(kSerial); }

// The row takes part in a check only if its file digest is that of the checked bytes, so file must
// be exactly what is passed to the check later.
OstrelKnownProfileTable tableFor(const fixtures::CalibrationFileContents& contents,
                                 const std::vector<std::uint8_t>& file) {
  return OstrelKnownProfileTable{{fixtures::knownProfileRowFor(contents, file, true, kSmall)}, kColumns};
}

const OstrelKnownProfileTable kEmptyTable{{}, kColumns};

TEST(SmallGeometryCalibrationCheck, AcceptsWhatTheWriterWrites) {
  for (const bool withWGAP : {false, true}) {
    fixtures::CalibrationFileContents contents = smallContents();
    if (withWGAP) contents.wgap = std::array<std::uint8_t, 6>{9, 8, 7, 6, 5, 4};
    const std::vector<std::uint8_t> file = fixtures::writeCalibrationFile(contents, kSmall);
    ASSERT_EQ(file.size(), withWGAP ? kSmall.wgapFileBytes() : kSmall.plainFileBytes());
    const OstrelKnownProfileTable knowing = tableFor(contents, file);
    for (const OstrelKnownProfileTable* table : {&kEmptyTable, &knowing}) {
      Error error;
      const auto checked = checkCalibrationFile(file, kSerial, lowercaseSHA256Hex(file), *table, kSmall, &error);
      ASSERT_TRUE(checked) << error.debugString();
      EXPECT_TRUE(std::equal(contents.mask.begin(), contents.mask.end(), checked->decodedMaskCodes.get()));
      EXPECT_TRUE(std::equal(contents.dark.begin(), contents.dark.end(), checked->decodedDarkCoefficients.get()));
      EXPECT_TRUE(std::equal(contents.gain.begin(), contents.gain.end(), checked->decodedGainCoefficients.get()));
      EXPECT_EQ(checked->opaqueWGAPPayload.size(), withWGAP ? 6u : 0u);
      EXPECT_EQ(checked->interpolationColumns, kColumns);
      // 12 corner pixels; column 2 and 13 lose rows 11 (corner) only; the
      // class-3 pixel sits on column 7.
      const std::map<unsigned, std::uint64_t> counts = {{0, 192 - 12 - 34 - 1}, {1, 1}, {2, 33}, {3, 1}, {4, 12}};
      // Three columns of 12 rows are 36 pixels; less the two corner ones that is 34, of which one
      // is class 3 and 33 are class 2. With 145 of class 0, one of class 1 and 12 of class 4 the
      // sum is 192 again.
      EXPECT_EQ(checked->maskCounts, counts);
      // Every non-zero pixel plus the class-0 pixels of the metric zone:
      // (8, 0), (9, 1) and (11, 3); (10, 2) is on a correction column.
      EXPECT_EQ(checked->repairTargetCount, 12u + 33 + 1 + 1 + 3);
    }
  }
}

TEST(SmallGeometryCalibrationCheck, CornersOnlyFileHasTheWholeMetricZoneAsRepairTargets) {
  const std::vector<std::uint8_t> file =
      fixtures::writeCalibrationFile(fixtures::plainCalibrationContents(kSmall, kSerial), kSmall);
  const auto checked = checkCalibrationFile(file, kSerial, lowercaseSHA256Hex(file), kEmptyTable, kSmall, nullptr);
  ASSERT_TRUE(checked);
  // The 12 corner pixels of class 4 and the four class-0 pixels (8, 0), (9, 1), (10, 2) and (11,
  // 3) make 16. Without correction columns, (10, 2) now counts among the latter.
  EXPECT_EQ(checked->repairTargetCount, kSmall.excludedCornerPixelCount());
  EXPECT_TRUE(checked->interpolationColumns.empty());
}

struct Corruption {
  const char* what;
  bool withWGAP;
  bool knownRow;
  // Gets the file and the contents from which the known row's counts are made, so a case can make
  // either disagree with the other.
  std::function<void(std::vector<std::uint8_t>& file, fixtures::CalibrationFileContents& contents)> change;
  int code;
  const char* message;
};

// Without the refresh the stale trailer would be refused first, with code 4, and the mask would
// not be reached.
void setMask(std::vector<std::uint8_t>& file, std::size_t row, std::size_t column, std::uint8_t value) {
  fixtures::setDecodedRecordBytes(file, kSmall, qcf::kMaskRecord, pixel(row, column),
                                  std::span<const std::uint8_t>(&value, 1));
  fixtures::refreshLengthAndTrailer(file);
}

TEST(SmallGeometryCalibrationCheck, RefusesCorruptedFilesWithTheSensorReadersCodes) {
  const char* const kHeader = "The calibration header or complete fingerprint does not match this sensor.";
  const char* const kMaskCorner = "The calibration corner mask does not match the known geometry.";
  const char* const kColumnRange = "A correction column falls outside the supported patch geometry.";
  // Code 2 stands for the size, 4 for header and trailer, 5 for the records. Several mask cases
  // lie just across a limit: (8, 0) is a repair target but not class 4, and columns 1 and 14 are
  // next to the outermost allowed ones, 2 and 13.
  const std::vector<Corruption> corruptions = {
      {"one byte short", false, false, [](auto& file, auto&) { file.pop_back(); }, 2,
       "The calibration file changed size before validation."},
      {"width field", false, false, [](auto& file, auto&) { file[qcf::kWidthOffset] = 17; }, 4, kHeader},
      {"pixel count field", false, false, [](auto& file, auto&) { file[qcf::kPixelCountOffset] = 0xC4; }, 4, kHeader},
      {"trailer", false, false, [](auto& file, auto&) { file.back() ^= 1; }, 4,
       "The calibration integrity trailer does not match."},
      {"WGAP tag", true, false,
       [](auto& file, auto&) {
         file[qcf::kHeaderBytes] = 'X';
         fixtures::refreshLengthAndTrailer(file);
       },
       5, "The WGAP calibration record tag or size is unsupported."},
      {"mask record length", false, false,
       [](auto& file, auto&) {
         file[fixtures::recordHeadOffset(kSmall, false, qcf::kMaskRecord) + qcf::kTagBytes] ^= 1;
         fixtures::refreshLengthAndTrailer(file);
       },
       5, "The calibration record order, tag, or size is unsupported."},
      {"embedded serial", false, false,
       [](auto& file, auto&) {
         // Index 7 is the last character of the serial, which then reads S1234569 in the file.
         const std::uint8_t nine = '9';
         fixtures::setDecodedRecordBytes(file, kSmall, qcf::kMetaRecord, 7, std::span<const std::uint8_t>(&nine, 1));
         fixtures::refreshLengthAndTrailer(file);
       },
       5, "The embedded sensor identity or final record boundary does not match."},
      {"NaN gain", false, false,
       [](auto& file, auto&) {
         const float nan = std::numeric_limits<float>::quiet_NaN();
         std::array<std::uint8_t, 4> bytes{};
         std::memcpy(bytes.data(), &nan, bytes.size());
         // Four gain coefficients of four bytes for each pixel: the offset 1600 is the first
         // coefficient of pixel 100.
         fixtures::setDecodedRecordBytes(file, kSmall, qcf::kGainRecord, 4 * 4 * 100, bytes);
         fixtures::refreshLengthAndTrailer(file);
       },
       5, "Calibration coefficients contain unsupported nonfinite values."},
      {"unknown class", false, false, [](auto& file, auto&) { setMask(file, 3, 3, 5); }, 5,
       "The calibration mask contains an unknown class."},
      {"corner class in the metric zone only", false, false, [](auto& file, auto&) { setMask(file, 8, 0, 4); }, 5,
       kMaskCorner},
      {"missing bottom-right corner", false, false, [](auto& file, auto&) { setMask(file, 11, 15, 0); }, 5,
       kMaskCorner},
      {"correction column 1", false, false, [](auto& file, auto&) { setMask(file, 3, 1, 2); }, 5, kColumnRange},
      {"correction column 14", false, false, [](auto& file, auto&) { setMask(file, 3, 14, 3); }, 5, kColumnRange},
      {"record of another file", false, true, [](auto& file, auto&) { setMask(file, 3, 3, 1); }, 5,
       "A decoded calibration record does not match the known profile."},
      {"class counts of the row", false, true, [](auto&, auto& contents) { contents.mask[pixel(3, 3)] = 1; }, 5,
       "The calibration mask counts do not match this profile."},
  };
  for (const Corruption& corruption : corruptions) {
    SCOPED_TRACE(corruption.what);
    fixtures::CalibrationFileContents contents = smallContents();
    if (corruption.withWGAP) contents.wgap = std::array<std::uint8_t, 6>{};
    std::vector<std::uint8_t> file = fixtures::writeCalibrationFile(contents, kSmall);
    // With a known row, its file digest is the corrupted file's (so the row
    // takes part), its record digests those of the file as written and its
    // counts those of `described`.
    fixtures::CalibrationFileContents described = contents;
    corruption.change(file, described);
    OstrelKnownProfileRow row = fixtures::knownProfileRowFor(described, file, true, kSmall);
    // The record digests come from the undamaged contents. In the count case this keeps them
    // valid, so the count is what differs; in the record case the edited mask no longer matches
    // its digest, which has to be noticed before the counts that differ as well.
    if (corruption.knownRow) row.recordSHA256 = fixtures::knownProfileRowFor(contents, file, true, kSmall).recordSHA256;
    const OstrelKnownProfileTable knowing{{row}, kColumns};
    Error error;
    const auto checked = checkCalibrationFile(file, kSerial, lowercaseSHA256Hex(file),
                                              corruption.knownRow ? knowing : kEmptyTable, kSmall, &error);
    EXPECT_FALSE(checked);
    EXPECT_EQ(error.domain, kOstrelCalibrationProfileErrorDomain);
    EXPECT_EQ(error.code, corruption.code);
    EXPECT_EQ(error.message, corruption.message);
  }
}

TEST(SmallGeometryCalibrationCheck, KnownRowRefusesAnotherColumnListAndTheUpperCaseDigest) {
  const fixtures::CalibrationFileContents contents = smallContents();
  const std::vector<std::uint8_t> file = fixtures::writeCalibrationFile(contents, kSmall);
  const std::string digest = lowercaseSHA256Hex(file);
  OstrelKnownProfileTable table = tableFor(contents, file);
  // File and digest stay valid, but columns 2, 7 and 13 in the mask now contradict the row.
  table.rows[0].usesPinnedColumns = false;
  Error error;
  EXPECT_FALSE(checkCalibrationFile(file, kSerial, digest, table, kSmall, &error));
  EXPECT_EQ(error.code, 5);
  EXPECT_EQ(error.message, "The calibration mask does not match this profile.");

  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  // Hex digits are compared as text, so the same digest in capitals is a mismatch, code 4, and not
  // a malformed argument.
  EXPECT_FALSE(checkCalibrationFile(file, kSerial, upper, kEmptyTable, kSmall, &error));
  EXPECT_EQ(error.code, 4);
}

TEST(SmallGeometryCalibrationCheck, SmallFilesNeverBecomeProfilesAndBadGeometriesAreRefused) {
  const std::vector<std::uint8_t> file = fixtures::writeCalibrationFile(smallContents(), kSmall);
  const std::string digest = lowercaseSHA256Hex(file);
  Error error;
  EXPECT_EQ(OstrelCalibrationProfile::profileWithData(file, kSerial, digest, kEmptyTable, &error), nullptr);
  EXPECT_EQ(error.code, 1);
  // A corner of zero, a corner as high as the image, two corners that fill the width of 6, and a
  // width of 4. The last two would also change the expected file size, so code 1 instead of 2
  // shows that the geometry is judged first.
  for (const qcf::CalibrationGeometry bad : {qcf::CalibrationGeometry{16, 12, 0}, qcf::CalibrationGeometry{16, 12, 12},
                                             qcf::CalibrationGeometry{6, 12, 3}, qcf::CalibrationGeometry{4, 12, 1}}) {
    EXPECT_FALSE(checkCalibrationFile(file, kSerial, digest, kEmptyTable, bad, &error));
    EXPECT_EQ(error.code, 1);
  }
}

}  // namespace
}  // namespace ostrel
