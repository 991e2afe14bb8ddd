/*
 * Checks the reader of full-size calibration files, 950 by 1350 pixels, first on bytes in memory
 * and then on files in a temporary folder. The tests share one valid synthetic file of about 42 MB
 * and make a copy before they damage it. The reader is expected to judge the arguments (code 1),
 * then the opened file (2), then header, fingerprint and trailer (4), and last the records and the
 * known row (5). To reach a later stage a test must therefore keep the earlier ones satisfied, by
 * a new trailer and a new digest.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "common/small_file.h"
#include "common/unique_fd.h"
#include "imaging/calibration/qcf_format.h"
#include "tests/imaging/calibration/calibration_test_support.h"

namespace ostrel {
namespace {

using testing::emptyTable;
using testing::kSyntheticSerial;
using testing::syntheticCalibration;

constexpr std::string_view kDomain = kOstrelCalibrationProfileErrorDomain;

std::size_t pixelIndex(std::size_t row, std::size_t column) { return row * qcf::kWidth + column; }

TEST(CalibrationProfile, AcceptsAValidFileAndExposesItsDecodedContents) {
  const auto& synthetic = syntheticCalibration();
  for (const OstrelKnownProfileTable* table : {&emptyTable(), &synthetic.table}) {
    Error error;
    const auto profile =
        OstrelCalibrationProfile::profileWithData(synthetic.file, kSyntheticSerial, synthetic.digest, *table, &error);
    ASSERT_NE(profile, nullptr) << error.debugString();
    EXPECT_EQ(profile->sensorSerial(), kSyntheticSerial);
    EXPECT_EQ(profile->qcfSHA256(), synthetic.digest);
    EXPECT_EQ(profile->width(), 950u);
    EXPECT_EQ(profile->height(), 1350u);
    // Record 0 holds the serial; 1, 2 and 3 are mask, dark and gain. The comparisons below take
    // both ends of each range, so a difference in length fails too.
    const auto records = fixtures::decodedRecords(synthetic.contents);
    EXPECT_TRUE(std::equal(profile->decodedMaskCodes().begin(), profile->decodedMaskCodes().end(), records[1].begin(),
                           records[1].end()));
    EXPECT_TRUE(std::equal(profile->decodedDarkCoefficients().begin(), profile->decodedDarkCoefficients().end(),
                           records[2].begin(), records[2].end()));
    EXPECT_TRUE(std::equal(profile->decodedGainCoefficients().begin(), profile->decodedGainCoefficients().end(),
                           records[3].begin(), records[3].end()));
    EXPECT_TRUE(profile->opaqueWGAPPayload().empty());
    EXPECT_EQ(profile->interpolationColumns(), testing::kSyntheticColumns);
    EXPECT_TRUE(profile->requiresColumnCorrection());
    const auto& row = synthetic.table.rows[0];
    for (unsigned code = 0; code < 5; ++code) EXPECT_EQ(profile->maskCounts().at(code), row.classCounts[code]);
    EXPECT_EQ(profile->maskCounts().at(3), 1u);  // the defect on column 300
    EXPECT_EQ(profile->expectedRepairTargetCount(), row.repairTargetCount);
    EXPECT_EQ(profile->expectedExcludedCornerPixelCount(), 33'124u);
  }
}

TEST(CalibrationProfile, KeepsTheWGAPBytesOfTheLongForm) {
  fixtures::CalibrationFileContents contents = syntheticCalibration().contents;
  // A zero and a value above 127 show that the payload is kept as raw bytes, neither ended at a
  // zero nor read as signed.
  contents.wgap = std::array<std::uint8_t, 6>{1, 2, 3, 250, 0, 9};
  const std::vector<std::uint8_t> file = fixtures::writeCalibrationFile(contents);
  // 18 bytes more than the form without this record: 8 for the tag, 4 for the length and 6 for the
  // payload.
  ASSERT_EQ(file.size(), 42'322'636u);
  Error error;
  const auto profile =
      OstrelCalibrationProfile::profileWithData(file, kSyntheticSerial, lowercaseSHA256Hex(file), emptyTable(), &error);
  ASSERT_NE(profile, nullptr) << error.debugString();
  EXPECT_EQ(std::vector<std::uint8_t>(profile->opaqueWGAPPayload().begin(), profile->opaqueWGAPPayload().end()),
            (std::vector<std::uint8_t>{1, 2, 3, 250, 0, 9}));
}

TEST(CalibrationProfile, AFileWithoutDefectsOrColumnsHasOnlyTheCornerZoneAsRepairTargets) {
  fixtures::MaskOptions mask;
  mask.cornerSeeds = false;
  const fixtures::CalibrationFileContents contents = fixtures::flatCalibration("S0000388", mask, 10.0f, 1.0f);
  const std::vector<std::uint8_t> file = fixtures::writeCalibrationFile(contents);
  Error error;
  const auto profile =
      OstrelCalibrationProfile::profileWithData(file, "S0000388", lowercaseSHA256Hex(file), emptyTable(), &error);
  ASSERT_NE(profile, nullptr) << error.debugString();
  EXPECT_FALSE(profile->requiresColumnCorrection());
  EXPECT_TRUE(profile->interpolationColumns().empty());
  // The zone for repair is wider than class 4. Class 4 has two triangles of 1 to 181 pixels a row,
  // 2 * 16,471 = 32,942; the zone adds 182 pixels that keep class 0, which gives 33,124, or 182 *
  // 182.
  EXPECT_EQ(profile->expectedRepairTargetCount(), 33'124u);
  EXPECT_EQ(profile->maskCounts().at(4), 32'942u);
}

// Argument forms are refused before anything else, with code 1.
TEST(CalibrationProfile, RefusesMalformedSerialsDigestsAndLengths) {
  const auto& synthetic = syntheticCalibration();
  // The supported length is 42,322,618 without the optional record, and these are one byte off on
  // either side. Their content is no calibration file either, so code 1 shows that the length is
  // judged before the header.
  const std::vector<std::uint8_t> shortFile(42'322'617, 0);
  const std::vector<std::uint8_t> longFile(42'322'619, 0);
  struct Case {
    std::string serial;
    std::string digest;
    Bytes data;
  };
  // A serial is a capital S with exactly seven digits: the first four cases break the case of the
  // letter, the number of digits, the end and the digit set. The digest in the fifth has 63
  // characters instead of 64.
  const Case cases[] = {
      {"s1234567", synthetic.digest, synthetic.file},
      {"S123456", synthetic.digest, synthetic.file},
      {"S1234567 ", synthetic.digest, synthetic.file},
      {"S12345a7", synthetic.digest, synthetic.file},
      {kSyntheticSerial, synthetic.digest.substr(1), synthetic.file},
      {kSyntheticSerial, synthetic.digest, shortFile},
      {kSyntheticSerial, synthetic.digest, longFile},
  };
  for (const Case& c : cases) {
    Error error;
    EXPECT_EQ(OstrelCalibrationProfile::profileWithData(c.data, c.serial, c.digest, emptyTable(), &error), nullptr);
    EXPECT_EQ(error.domain, kDomain);
    EXPECT_EQ(error.code, 1) << c.serial;
    EXPECT_EQ(error.message, "A sensor serial, calibration fingerprint and supported QCF layout are required.");
  }
}

// One fault per case, on a copy of the one valid file; `refresh` rewrites the
// MD5 trailer so that the fault itself is what the reader meets.
struct Corruption {
  const char* name;
  std::function<void(std::vector<std::uint8_t>&)> corrupt;
  bool refresh;
  int code;
  const char* message;
};

// Clears the whole 8-byte field first, or the end of a longer tag would remain: WGAP over WMETA0
// would read WGAPA0. The tag may have at most 8 characters, as the record length follows.
void setTag(std::vector<std::uint8_t>& file, std::size_t offset, std::string_view tag) {
  std::memset(&file[offset], 0, 8);
  std::memcpy(&file[offset], tag.data(), tag.size());
}

// Takes the bit pattern and not a float, so that the exact NaN or infinity is stored. The index
// counts floats, hence the factor of 4 for the byte offset.
void setDecodedFloat(std::vector<std::uint8_t>& file, std::size_t record, std::size_t index, std::uint32_t bits) {
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &bits, bytes.size());
  fixtures::setDecodedRecordBytes(file, record, index * 4, bytes);
}

TEST(CalibrationProfile, RefusesEachCorruptionWithItsCodeAndMessage) {
  const char* header = "The calibration header or complete fingerprint does not match this sensor.";
  const char* record = "The calibration record order, tag, or size is unsupported.";
  const char* identity = "The embedded sensor identity or final record boundary does not match.";
  const char* corner = "The calibration corner mask does not match the known geometry.";
  const char* columnRange = "A correction column falls outside the supported patch geometry.";
  const std::size_t mask = fixtures::recordHeadOffset(false, 1);
  const std::size_t dark = fixtures::recordHeadOffset(false, 2);
  // The inner lambda copies the three values, since it runs after maskByte has returned.
  const auto maskByte = [](std::size_t row, std::size_t column, std::uint8_t value) {
    return [=](std::vector<std::uint8_t>& file) {
      fixtures::setDecodedRecordByte(file, 1, pixelIndex(row, column), value);
    };
  };
  // The header and trailer cases keep the old trailer; the others refresh it. The corner and
  // column cases mark the edges: class 4 in column 0 begins at row 1169 and not 1168, and columns
  // 1 and 948 are the second from each side. The infinite gain is in float 5,129,999, the last of
  // 950 * 1350 * 4, so the search must reach the end of the record.
  const Corruption cases[] = {
      {"magic", [](auto& f) { f[2] = 'G'; }, false, 4, header},
      {"version", [](auto& f) { f[6] = 3; }, false, 4, header},
      {"reserved field", [](auto& f) { f[8] = 1; }, false, 4, header},
      {"length field", [](auto& f) { f[10] ^= 1; }, false, 4, header},
      {"pixel count", [](auto& f) { f[14] ^= 1; }, false, 4, header},
      {"height", [](auto& f) { f[18] ^= 1; }, false, 4, header},
      {"width", [](auto& f) { f[20] ^= 1; }, false, 4, header},
      {"trailer", [](auto& f) { f.back() ^= 0x80; }, false, 4, "The calibration integrity trailer does not match."},
      {"data under the trailer", [](auto& f) { f[5'000'000] ^= 1; }, false, 4,
       "The calibration integrity trailer does not match."},
      {"WGAP where none may be", [](auto& f) { setTag(f, 22, "WGAP"); }, true, 5, record},
      {"mask tag", [&](auto& f) { setTag(f, mask, "WMASK1"); }, true, 5, record},
      {"records out of order", [&](auto& f) { setTag(f, mask, "WDARKP3"); }, true, 5, record},
      {"dark length", [&](auto& f) { f[dark + 8] ^= 4; }, true, 5, record},
      {"serial in WMETA0", [](auto& f) { fixtures::setDecodedRecordByte(f, 0, 7, '8'); }, true, 5, identity},
      {"WMETA0 byte 8", [](auto& f) { fixtures::setDecodedRecordByte(f, 0, 8, ' '); }, true, 5, identity},
      {"NaN dark", [](auto& f) { setDecodedFloat(f, 2, 17, 0x7fc00000u); }, true, 5,
       "Calibration coefficients contain unsupported nonfinite values."},
      {"infinite gain", [](auto& f) { setDecodedFloat(f, 3, 5'129'999, 0xff800000u); }, true, 5,
       "Calibration coefficients contain unsupported nonfinite values."},
      {"class 5", maskByte(10, 10, 5), true, 5, "The calibration mask contains an unknown class."},
      {"class 4 at row 1168 column 0", maskByte(1168, 0, 4), true, 5, corner},
      {"no class 4 at row 1169 column 0", maskByte(1169, 0, 0), true, 5, corner},
      {"no class 4 at row 1349 column 949", maskByte(1349, 949, 1), true, 5, corner},
      {"class 2 in column 1", maskByte(500, 1, 2), true, 5, columnRange},
      {"class 3 in column 948", maskByte(500, 948, 3), true, 5, columnRange},
  };
  const auto& synthetic = syntheticCalibration();
  std::vector<std::uint8_t> file;  // one buffer, refilled per case
  for (const Corruption& c : cases) {
    // Starts again from the valid bytes so that faults do not add up, and keeps the buffer's
    // capacity, which spares a 42 MB allocation per case.
    file.assign(synthetic.file.begin(), synthetic.file.end());
    c.corrupt(file);
    // Must follow the damage and precede the digest below, which is taken over the file with its
    // new trailer.
    if (c.refresh) fixtures::refreshLengthAndTrailer(file);
    Error error;
    EXPECT_EQ(OstrelCalibrationProfile::profileWithData(file, kSyntheticSerial, lowercaseSHA256Hex(file), emptyTable(),
                                                        &error),
              nullptr)
        << c.name;
    EXPECT_EQ(error.domain, kDomain) << c.name;
    EXPECT_EQ(error.code, c.code) << c.name;
    EXPECT_EQ(error.message, c.message) << c.name;
  }
}

TEST(CalibrationProfile, FingerprintMustMatchExactly) {
  const auto& synthetic = syntheticCalibration();
  std::string upper = synthetic.digest;
  // std::toupper is undefined for negative values other than EOF, hence the cast.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string other = synthetic.digest;
  // Changes the last of 64 characters to another hex digit. The digest stays well formed, so the
  // refusal has code 4 for a mismatch and not 1 for a bad argument.
  other[63] = other[63] == '0' ? '1' : '0';
  for (const std::string& digest : {upper, other}) {
    Error error;
    EXPECT_EQ(OstrelCalibrationProfile::profileWithData(synthetic.file, kSyntheticSerial, digest, emptyTable(), &error),
              nullptr);
    EXPECT_EQ(error.code, 4);
    EXPECT_EQ(error.message, "The calibration header or complete fingerprint does not match this sensor.");
  }
}

TEST(CalibrationProfile, LongFormMustCarryWGAPAtOffset22) {
  fixtures::CalibrationFileContents contents = syntheticCalibration().contents;
  contents.wgap = std::array<std::uint8_t, 6>{};
  const std::vector<std::uint8_t> valid = fixtures::writeCalibrationFile(contents);
  // The header is 22 bytes long, so the optional record begins there. The first fault replaces its
  // tag; the second changes its length field, which follows the 8-byte tag.
  const std::function<void(std::vector<std::uint8_t>&)> faults[] = {
      [](auto& f) { setTag(f, 22, "WMETA0"); },
      [](auto& f) { f[22 + 8] = 7; },
  };
  for (const auto& fault : faults) {
    std::vector<std::uint8_t> file = valid;
    fault(file);
    fixtures::refreshLengthAndTrailer(file);
    Error error;
    EXPECT_EQ(OstrelCalibrationProfile::profileWithData(file, kSyntheticSerial, lowercaseSHA256Hex(file), emptyTable(),
                                                        &error),
              nullptr);
    EXPECT_EQ(error.code, 5);
    EXPECT_EQ(error.message, "The WGAP calibration record tag or size is unsupported.");
  }
}

// A known row adds the record digests, class counts, repair-target count and
// column list; each disagreement is refused with its own message.
TEST(CalibrationProfile, KnownRowChecksEachExpectation) {
  const auto& synthetic = syntheticCalibration();
  struct Case {
    const char* name;
    std::function<void(OstrelKnownProfileTable&)> change;
    const char* message;
  };
  // The file stays valid; what changes is the table. The record digests are indexed as the records
  // are, 0 for the metadata and 2 for dark, and one flipped bit is enough. Repair count, column
  // flag and pinned list share one message.
  const Case cases[] = {
      {"dark digest", [](auto& t) { t.rows[0].recordSHA256[2][0] ^= 1; },
       "A decoded calibration record does not match the known profile."},
      {"meta digest", [](auto& t) { t.rows[0].recordSHA256[0][5] ^= 1; },
       "A decoded calibration record does not match the known profile."},
      {"class counts", [](auto& t) { ++t.rows[0].classCounts[1]; },
       "The calibration mask counts do not match this profile."},
      {"repair targets", [](auto& t) { ++t.rows[0].repairTargetCount; },
       "The calibration mask does not match this profile."},
      {"column flag", [](auto& t) { t.rows[0].usesPinnedColumns = false; },
       "The calibration mask does not match this profile."},
      {"pinned list", [](auto& t) { t.pinnedColumns[1] = 299; }, "The calibration mask does not match this profile."},
  };
  for (const Case& c : cases) {
    OstrelKnownProfileTable table = synthetic.table;
    c.change(table);
    Error error;
    EXPECT_EQ(
        OstrelCalibrationProfile::profileWithData(synthetic.file, kSyntheticSerial, synthetic.digest, table, &error),
        nullptr)
        << c.name;
    EXPECT_EQ(error.code, 5) << c.name;
    EXPECT_EQ(error.message, c.message) << c.name;
  }
  // A row whose file digest differs from the given one takes no part: the
  // file passes on its structure.
  OstrelKnownProfileTable otherDigest = synthetic.table;
  otherDigest.rows[0].fileSHA256 = std::string(64, 'a');
  // If the row were consulted in spite of its other digest, this wrong count would refuse the
  // file.
  ++otherDigest.rows[0].classCounts[0];
  Error error;
  EXPECT_NE(OstrelCalibrationProfile::profileWithData(synthetic.file, kSyntheticSerial, synthetic.digest, otherDigest,
                                                      &error),
            nullptr)
      << error.debugString();
}

TEST(CalibrationProfile, DigestLessReadersNeedAKnownSerial) {
  const auto& synthetic = syntheticCalibration();
  Error error;
  EXPECT_EQ(OstrelCalibrationProfile::profileWithData(synthetic.file, "S7777777", &error), nullptr);
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.message, "Unknown calibration profile.");
  // The path does not exist, yet the answer is about the serial: the digest is looked up before
  // the file is opened.
  EXPECT_EQ(OstrelCalibrationProfile::profileAtURL("/nonexistent/S7777777.qcf", "S7777777", &error), nullptr);
  EXPECT_EQ(error.message, "Unknown calibration profile.");

  EXPECT_EQ(OstrelCalibrationProfile::expectedSHAForSensorSerial(kSyntheticSerial, synthetic.table), synthetic.digest);
  EXPECT_EQ(OstrelCalibrationProfile::expectedSHAForSensorSerial("S7777777", synthetic.table), std::nullopt);
  EXPECT_EQ(OstrelCalibrationProfile::expectedRepairTargetCountForSensorSerial(kSyntheticSerial, synthetic.table),
            synthetic.table.rows[0].repairTargetCount);
  // The count follows from the geometry, yet it is given only for a serial in the table.
  EXPECT_EQ(
      OstrelCalibrationProfile::expectedExcludedCornerPixelCountForSensorSerial(kSyntheticSerial, synthetic.table),
      33'124u);
  EXPECT_EQ(OstrelCalibrationProfile::expectedExcludedCornerPixelCountForSensorSerial("S7777777", synthetic.table),
            std::nullopt);
  EXPECT_EQ(OstrelCalibrationProfile::knownSensorSerials(synthetic.table), std::vector<std::string>{kSyntheticSerial});
}

// Gives each test a folder of its own, so file names may repeat between tests.
class CalibrationProfileFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array is needed, as mkdtemp puts the chosen name into it.
    char pattern[] = "/tmp/ostrel-calibration-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path write(const std::string& name, Bytes bytes) {
    const std::filesystem::path path = folder_ / name;
    // O_EXCL makes a repeated name within one test fail instead of replacing the earlier file. The
    // descriptor is closed on return, before the reader opens the path.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(writeFully(fd.get(), bytes.data(), bytes.size()), 0);
    return path;
  }

  // Passes the digest of the valid file and an empty table, so what differs between cases is the
  // file at the path.
  OstrelCalibrationProfile::Pointer read(const std::filesystem::path& path, Error* error) {
    const auto& synthetic = syntheticCalibration();
    return OstrelCalibrationProfile::profileAtURL(path, kSyntheticSerial, synthetic.digest, emptyTable(), error);
  }

  std::filesystem::path folder_;
};

TEST_F(CalibrationProfileFile, ReadsARegularFileOfTheExactSize) {
  Error error;
  EXPECT_NE(read(write("sensor.qcf", syntheticCalibration().file), &error), nullptr) << error.debugString();
}

TEST_F(CalibrationProfileFile, RefusesWhatIsNotSafelyAWholeRegularFile) {
  const auto& file = syntheticCalibration().file;
  const auto target = write("sensor.qcf", file);
  // The link leads to a valid file, so the refusal can only be due to the link.
  std::filesystem::create_symlink(target, folder_ / "link.qcf");
  write("short.qcf", Bytes(file.data(), file.size() - 1));
  std::vector<std::uint8_t> longer = file;
  longer.push_back(0);
  write("long.qcf", longer);
  // A plain open for reading would wait here for a writer. The refusal expected below is about the
  // file type, so the reader has to find that out without waiting.
  ASSERT_EQ(::mkfifo((folder_ / "fifo.qcf").c_str(), 0600), 0);
  std::filesystem::create_directory(folder_ / "folder.qcf");

  struct Case {
    const char* name;
    const char* message;
  };
  // Two stages share one code: a link or a missing file fails at the open, the others fail the
  // test of type and size, where a single byte more or less is enough.
  const Case cases[] = {
      {"link.qcf", "The calibration file could not be opened safely."},
      {"missing.qcf", "The calibration file could not be opened safely."},
      {"short.qcf", "The calibration file is not a regular file of the expected exact size."},
      {"long.qcf", "The calibration file is not a regular file of the expected exact size."},
      {"fifo.qcf", "The calibration file is not a regular file of the expected exact size."},
      {"folder.qcf", "The calibration file is not a regular file of the expected exact size."},
  };
  for (const Case& c : cases) {
    Error error;
    EXPECT_EQ(read(folder_ / c.name, &error), nullptr) << c.name;
    EXPECT_EQ(error.code, 2) << c.name;
    EXPECT_EQ(error.message, c.message) << c.name;
  }
  Error error;
  EXPECT_EQ(read("", &error), nullptr);
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.message, "A local calibration file is required.");
}

}  // namespace
}  // namespace ostrel
