// The automatic window of a calibrated raster from tables of small rasters
// whose percentile points can be counted by hand.

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "studio/capture/calibrated_percentile_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::studio::testing {
namespace {

std::vector<std::uint8_t> littleEndian(const std::vector<std::uint16_t>& samples) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint16_t sample : samples) {
    bytes.push_back(static_cast<std::uint8_t>(sample & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(sample >> 8));
  }
  return bytes;
}

std::vector<std::uint16_t> range(std::uint16_t first, std::uint16_t last) {
  std::vector<std::uint16_t> samples;
  for (std::uint32_t value = first; value <= last; ++value) samples.push_back(static_cast<std::uint16_t>(value));
  return samples;
}

std::vector<std::uint16_t> withRails(std::vector<std::uint16_t> samples) {
  samples.insert(samples.end(), {0, 0, 0, 65535, 65535, 65535, 65535});
  return samples;
}

struct WindowCase {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::optional<double> center;  // nothing: no window
  double width = 0;
  double high = 0;
};

TEST(CalibratedPercentileWindowTest, FollowsTheTwoAndNinetyNinePointFivePercentPoints) {
  const std::vector<WindowCase> cases{
      {"empty", {}, std::nullopt},
      {"odd byte count", {0x10, 0x20, 0x30}, std::nullopt},
      {"rails only", littleEndian({0, 65535, 0, 65535}), std::nullopt},
      // 1000 counted samples 1..1000: more than 20 at or below 21, 995 reached at 995.
      {"wide spread, rails left out", littleEndian(withRails(range(1, 1000))), 508.0, 974.0, 995.0},
      // 11 samples 1000..1010: 1000 and 1009, narrower than 64, so 64 wide around 1004.5.
      {"narrow span", littleEndian(range(1000, 1010)), 1004.5, 64.0, 1036.5},
      // A single counted sample is both points: the window is centred on it.
      {"one counted sample", littleEndian(withRails({5000})), 5000.0, 64.0, 5032.0},
      // Near zero the window starts at 0 and keeps its width.
      {"narrow near zero", littleEndian({3, 4}), 32.0, 64.0, 64.0},
      // Near the top it is cut at 65535.
      {"narrow near the top", littleEndian({65530, 65534}), 65516.5, 64.0, 65535.0},
  };
  for (const WindowCase& test : cases) {
    SCOPED_TRACE(test.name);
    const std::optional<Json> window = calibratedPercentileWindow(test.bytes);
    if (!test.center) {
      EXPECT_FALSE(window.has_value());
      continue;
    }
    ASSERT_TRUE(window.has_value());
    EXPECT_DOUBLE_EQ((*window)["center"].get<double>(), *test.center);
    EXPECT_DOUBLE_EQ((*window)["width"].get<double>(), test.width);
    EXPECT_DOUBLE_EQ((*window)["high"].get<double>(), test.high);
  }
}

}  // namespace
}  // namespace ostrel::studio::testing
