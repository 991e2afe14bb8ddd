// The capture fixture the opening and delivery tests stand on: what it
// writes passes the library's own checks, so a failure there is never the
// fixture's.

#include "imaging/calibration/calibration_store.h"
#include "imaging/delivery/manifest_rules.h"
#include "imaging/payload/decoded_image.h"
#include "imaging/payload/image_decoder.h"
#include "tests/studio/support/synthetic_cycle_folder.h"

#include <gtest/gtest.h>

#include "tests/support/temporary_folder.h"

namespace ostrel::studio::testing {
namespace {

TEST(SyntheticCycleFolderTest, WritesACaptureTheLibraryDecodesChecksAndCalibrates) {
  const ostrel::testing::TemporaryFolder folder;
  const SyntheticCapture capture = writeSyntheticCycleFolder(folder.path());

  Error error;
  const auto decoded = OstrelImageDecoder::decodePayload(capture.payload, &error);
  ASSERT_NE(decoded, nullptr) << error.debugString();
  EXPECT_TRUE(std::ranges::equal(decoded->samples(), capture.decoded->samples()));

  std::string serial;
  EXPECT_TRUE(OstrelStudioManifestAllowsExperimentalCalibration(capture.payloadPath, capture.payload, &serial));
  EXPECT_EQ(serial, kDevelopmentSensorSerial);

  const auto store = developmentCalibrationStore(folder / "calibration");
  const auto profile = store->profileForSensorSerial(serial, &error);
  ASSERT_NE(profile, nullptr) << error.debugString();
  EXPECT_NE(calibrateSyntheticCapture(capture), nullptr);
}

}  // namespace
}  // namespace ostrel::studio::testing
