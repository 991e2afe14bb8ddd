/*
 * Looks sensor serials up through a store that searches a list of directories and checks files
 * against a table of known digests. The fixture gives a test its own temporary "system" and "user"
 * directories; the test plants files there, then queries a newly built store, so files must be in
 * place before the call. The error domain tells which layer refused: the store for a lookup that
 * finds nothing, the profile reader for a file it rejects. The last test leaves the fixture aside
 * and uses the build's own files and table.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include <ostrel_build_settings.h>

#include "common/small_file.h"
#include "common/unique_fd.h"
#include "imaging/calibration/calibration_store.h"
#include "tests/imaging/calibration/calibration_test_support.h"

namespace ostrel {
namespace {

using testing::kSyntheticSerial;
using testing::syntheticCalibration;

class CalibrationStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and root_ can
    // only be taken from it after the call.
    char pattern[] = "/tmp/ostrel-store-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::create_directory(root_ / "system");
    std::filesystem::create_directory(root_ / "user");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void write(const std::filesystem::path& path, Bytes bytes) {
    // O_EXCL makes a second write to the same name fail, so a test has to remove a file before it
    // can put another in its place.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(writeFully(fd.get(), bytes.data(), bytes.size()), 0);
  }

  // "system" comes before "user", an order the substitution test depends on.
  OstrelCalibrationStore store() const {
    return OstrelCalibrationStore({root_ / "system", root_ / "user"}, syntheticCalibration().table);
  }

  std::filesystem::path root_;
};

TEST_F(CalibrationStoreTest, ServesTheTablesDigestAndTheValidatedProfile) {
  // Placed only in the second directory, so the lookup has to go on past the first.
  write(root_ / "user" / "S1234567.qcf", syntheticCalibration().file);
  Error error;
  EXPECT_EQ(store().authorizedSHA256ForSensorSerial(kSyntheticSerial, &error), syntheticCalibration().digest);
  const auto profile = store().profileForSensorSerial(kSyntheticSerial, &error);
  ASSERT_NE(profile, nullptr) << error.debugString();
  EXPECT_EQ(profile->qcfSHA256(), syntheticCalibration().digest);
}

TEST_F(CalibrationStoreTest, ASerialWithoutFileOrRowIsTheStoresOwnError) {
  write(root_ / "system" / "S7777777.qcf", syntheticCalibration().file);  // no table row
  // The first serial has a row but no file, the second a file but no row; both must give nullopt,
  // so a digest is served only when the two exist together.
  for (const char* serial : {kSyntheticSerial, "S7777777", "../user/S1234567", ""}) {
    Error error;
    EXPECT_EQ(store().authorizedSHA256ForSensorSerial(serial, &error), std::nullopt) << serial;
    EXPECT_EQ(error.domain, kOstrelCalibrationStoreErrorDomain);
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(store().profileForSensorSerial(serial, &error), nullptr);
    EXPECT_EQ(error.domain, kOstrelCalibrationStoreErrorDomain);
  }
}

// The digest comes from the table, never from the file: a substituted file or
// a planted link is the reader's rejection, not a missing profile.
TEST_F(CalibrationStoreTest, ASubstitutedFileIsRejectedByTheReader) {
  std::vector<std::uint8_t> substitute = syntheticCalibration().file;
  fixtures::setDecodedRecordByte(substitute, 2, 0, 0x42);
  // Has to follow the byte edit, so that length and trailer fit the changed content.
  fixtures::refreshLengthAndTrailer(substitute);
  write(root_ / "system" / "S1234567.qcf", substitute);
  // A good copy further down the search order must not stand in for the rejected one.
  write(root_ / "user" / "S1234567.qcf", syntheticCalibration().file);
  Error error;
  EXPECT_EQ(store().profileForSensorSerial(kSyntheticSerial, &error), nullptr);
  EXPECT_EQ(error.domain, kOstrelCalibrationProfileErrorDomain);
  EXPECT_EQ(error.code, 4);

  std::filesystem::remove(root_ / "system" / "S1234567.qcf");
  // The link leads to the genuine file, so code 2 is about the link itself and not about the
  // content behind it.
  std::filesystem::create_symlink(root_ / "user" / "S1234567.qcf", root_ / "system" / "S1234567.qcf");
  EXPECT_EQ(store().profileForSensorSerial(kSyntheticSerial, &error), nullptr);
  EXPECT_EQ(error.domain, kOstrelCalibrationProfileErrorDomain);
  EXPECT_EQ(error.code, 2);
}

// The build generates the development calibration files and the compiled-in
// table describes them, so the default store serves them.
TEST(DevelopmentCalibration, TheGeneratedFilesAreAcceptedThroughTheDefaultStore) {
  ASSERT_NE(build::kDevelopmentCalibrationDirectory[0], '\0');
  const OstrelCalibrationStore store({build::kDevelopmentCalibrationDirectory}, OstrelKnownProfileTable::builtIn());
  for (const std::string& serial : OstrelCalibrationProfile::knownSensorSerials()) {
    Error error;
    const auto profile = store.profileForSensorSerial(serial, &error);
    ASSERT_NE(profile, nullptr) << serial << ": " << error.debugString();
    EXPECT_EQ(profile->qcfSHA256(), OstrelCalibrationProfile::expectedSHAForSensorSerial(serial));
  }
  Error error;
  const auto withColumns = store.profileForSensorSerial("S0000001", &error);
  ASSERT_NE(withColumns, nullptr) << error.debugString();
  EXPECT_EQ(withColumns->interpolationColumns(), OstrelKnownProfileTable::builtIn().pinnedColumns);
}

}  // namespace
}  // namespace ostrel
