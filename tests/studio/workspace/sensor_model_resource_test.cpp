/*
 * Guards the sensor model file as the program uses it. The copy in the build's resource folder and
 * the committed copy must both load under the one expected digest, and a single altered byte must
 * be refused. The loaded geometry must have the proportions and pose the view needs, and the
 * generator program must reproduce the committed file byte for byte. A change to the generator's
 * output therefore needs a new committed model and a new digest along with it.
 */
#include "studio/workspace/sensor_model_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "common/digest.h"
#include "studio/workspace/sensor_model_loader.h"
#include "tests/support/child_process.h"
#include "tests/support/file_reading.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio {
namespace {

const std::filesystem::path kCommittedModel = OSTREL_TEST_SENSOR_MODEL_FILE;
const std::filesystem::path kBuildResourceFolder = OSTREL_TEST_STUDIO_RESOURCE_DIR;

TEST(SensorModelResource, TheShippedModelLoadsWithTheBuildDigest) {
  EXPECT_EQ(sensorModelFileIn(kBuildResourceFolder).filename(), "OstrelSensor.glb");
  EXPECT_TRUE(loadSensorModel(sensorModelFileIn(kBuildResourceFolder), expectedSensorModelDigest()).has_value());
  EXPECT_TRUE(loadSensorModel(kCommittedModel, expectedSensorModelDigest()).has_value());
}

TEST(SensorModelResource, TheShippedModelWithOneByteChangedIsRefused) {
  std::vector<std::uint8_t> bytes = ostrel::testing::readWholeBytes(kCommittedModel);
  // This has to stop the test, because the header bytes at 12 to 15 are then read without a bounds
  // check.
  ASSERT_GT(bytes.size(), 1000u);
  // The lowest byte of the first vertex coordinate (the binary chunk's data
  // begins 28 bytes past the JSON's length): every rule but the digest holds.
  const std::size_t jsonLength = bytes[12] | (bytes[13] << 8) | (bytes[14] << 16) | (std::size_t{bytes[15]} << 24);
  bytes.at(28 + jsonLength) ^= 0x01;
  EXPECT_FALSE(parseSensorModel(bytes, expectedSensorModelDigest()).has_value());
  // Accepting the same bytes under their own digest proves that the refusal above came from the
  // digest and not from damaged structure.
  EXPECT_TRUE(parseSensorModel(bytes, lowercaseSHA256Hex(bytes)).has_value());
}

struct Bounds {
  // The limits start inverted, so the first position added replaces both of them.
  std::array<float, 3> low{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::max()};
  std::array<float, 3> high{std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                            std::numeric_limits<float>::lowest()};
  // Positions are a flat run of x, y, z, so index 4 is the second vertex's y. They are taken as
  // stored, with no node transform applied.
  void add(const std::vector<float>& positions) {
    for (std::size_t i = 0; i < positions.size(); ++i) {
      low[i % 3] = std::min(low[i % 3], positions[i]);
      high[i % 3] = std::max(high[i % 3], positions[i]);
    }
  }
};

// The picture the orientation view relies on: a slab of the sensor's
// proportions, the cut corners at the bottom, the marked side towards the
// camera (+z) and within the camera's view in every quarter turn.
TEST(SensorModelResource, TheShippedModelIsTheSensorInItsNativePose) {
  const std::optional<SensorModel> model = loadSensorModel(kCommittedModel, expectedSensorModelDigest());
  ASSERT_TRUE(model.has_value());
  Bounds bounds;
  const SensorModelPrimitive* marked = nullptr;
  for (const SensorModelNode& node : model->nodes) {
    for (const SensorModelPrimitive& primitive : node.primitives) {
      bounds.add(primitive.positions);
      // The marked side is recognised by its material having an image; if several primitives had
      // one, the last would be kept. The pointer reaches into model, which must outlive it.
      if (model->materials.at(primitive.material).baseColorImage) marked = &primitive;
    }
  }
  const float width = bounds.high[0] - bounds.low[0];
  const float height = bounds.high[1] - bounds.low[1];
  EXPECT_NEAR(width / height, 950.0 / 1350.0, 0.001);
  EXPECT_LT(bounds.high[2] - bounds.low[2], width / 5);
  EXPECT_LT(height, 12.6 * 0.75) << "the long side fits the camera's 12.6 units with room to spare";

  ASSERT_NE(marked, nullptr) << "one side carries the mark";
  float bottomHalfWidth = 0;
  float topHalfWidth = 0;
  for (std::size_t v = 0; v < marked->positions.size() / 3; ++v) {
    EXPECT_FLOAT_EQ(marked->normals[v * 3 + 2], 1.0f) << "the marked side faces +z";
    const float x = std::abs(marked->positions[v * 3]);
    const float y = marked->positions[v * 3 + 1];
    // Only vertices on the very edge count, so a cut corner shows as a shorter edge. For a width
    // of 6 the bottom edge must end before 2.4 of the possible 3. Taking the absolute x relies on
    // the model being centred on x = 0.
    if (y < bounds.low[1] + 1e-4f) bottomHalfWidth = std::max(bottomHalfWidth, x);
    if (y > bounds.high[1] - 1e-4f) topHalfWidth = std::max(topHalfWidth, x);
  }
  // The cuts take more than a tenth of the width off each bottom corner; the
  // top corners are only rounded.
  EXPECT_LT(bottomHalfWidth, width / 2 * 0.8f) << "the cut corners lie along the bottom edge";
  EXPECT_GT(topHalfWidth, width / 2 * 0.8f);
}

TEST(SensorModelResource, TheGeneratorWritesExactlyTheCommittedModel) {
  const char* binDir = std::getenv("OSTREL_BIN_DIR");
  ASSERT_NE(binDir, nullptr) << "OSTREL_BIN_DIR names the folder of the built programs";
  const ostrel::testing::TemporaryFolder folder;
  const ostrel::testing::ChildResult result = ostrel::testing::runChild(
      {(std::filesystem::path(binDir) / "ostrel-make-sensor-model").string(), (folder / "model.glb").string()});
  ASSERT_EQ(result.status, 0) << result.standardError;
  EXPECT_TRUE(ostrel::testing::readWholeBytes(folder / "model.glb") == ostrel::testing::readWholeBytes(kCommittedModel));
}

}  // namespace
}  // namespace ostrel::studio
