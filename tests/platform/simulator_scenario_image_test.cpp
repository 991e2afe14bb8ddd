// The images the shipped scenarios make: a development build's studio must be
// able to calibrate each of them with the development calibration file, or a
// scenario run ends in a refused image instead of the job it shows.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <ostrel_build_settings.h>

#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/calibration/known_profile_table.h"
#include "imaging/payload/image_decoder.h"
#include "platform/simulator/script_commands.h"
#include "synthetic/calibration/development_calibration.h"

namespace ostrel::sim {
namespace {

namespace fs = std::filesystem;

// The sensor every shipped scenario plays, and the calibration file the
// build writes for it.
OstrelCalibrationProfile::Pointer developmentProfile(Error* error) {
  const std::string serial = SimSensorConfig{}.sensorSerial;
  const fs::path file = fs::path(build::kDevelopmentCalibrationDirectory) / (serial + ".qcf");
  if (fs::exists(file)) return OstrelCalibrationProfile::profileAtURL(file, serial, error);
  // A build without the generated files: the same contents, made here.
  const auto calibrations = fixtures::developmentCalibrations(OstrelKnownProfileTable::builtIn().pinnedColumns);
  return OstrelCalibrationProfile::profileWithData(calibrations.at(0).file, serial, error);
}

TEST(SimulatorScenarioImageTest, EveryImageAShippedScenarioMakesCalibratesWithTheDevelopmentCalibration) {
  Error error;
  const OstrelCalibrationProfile::Pointer profile = developmentProfile(&error);
  ASSERT_NE(profile, nullptr) << error.debugString();
  const fs::path folder = OSTREL_DEVSIM_SCENARIO_FOLDER;
  for (const char* name : {"wireless-capture.json", "docked-download.json", "stored-image-pickup.json"}) {
    SCOPED_TRACE(name);
    std::optional<Scenario> scenario = loadScenarioFile(folder / name, &error);
    ASSERT_TRUE(scenario) << error.debugString();
    int images = 0;
    for (const ScenarioStep& step : scenario->steps) {
      const std::string action = step.command.value("action", "");
      if (action != "expose" && action != "store-image") continue;
      ++images;
      std::optional<std::vector<std::uint8_t>> payload = scriptPayload(step.command, {folder}, &error);
      ASSERT_TRUE(payload) << error.debugString();
      const auto decoded = OstrelImageDecoder::decodePayload(*payload, &error);
      ASSERT_NE(decoded, nullptr) << error.debugString();
      const auto result =
          OstrelExperimentalCalibration::resultForRawPixels(decoded->pixelData(), *payload, *profile, &error);
      EXPECT_NE(result, nullptr) << action << ": " << error.debugString();
    }
    EXPECT_EQ(images, 1) << "the scenario shows one image";
  }
}

}  // namespace
}  // namespace ostrel::sim
