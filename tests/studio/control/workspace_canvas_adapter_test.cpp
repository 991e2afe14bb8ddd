/*
 * Checks that display settings written through the canvas reach the model, read back unchanged,
 * and start a render only when they differ. Writes go through canvas_.canvas(), and their effect
 * is read from the model, from the settings returned and from the renderer's picture. The fixture
 * has already finished one render, so processing() is false when a test body begins. Rendering
 * runs on a manual executor, so a started render stays visible until the test drives that
 * executor.
 */
#include "studio/workspace/workspace_canvas_adapter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "imaging/payload/decoded_image.h"
#include "studio/ports/canvas_display_settings.h"
#include "studio/workspace/canvas_model.h"
#include "tests/studio/support/studio_doubles.h"
#include "tests/studio/support/test_workspace_canvas.h"

namespace ostrel::studio::testing {
namespace {

class WorkspaceCanvasAdapterTest : public ::testing::Test {
 protected:
  // A small image, shown and rendered, so that a render the settings start
  // is the only one running.
  void SetUp() override {
    canvas_.canvas().setDecodedImage(
        std::make_shared<const OstrelDecodedImage>(4, 2, std::vector<std::uint16_t>{0, 500, 1000, 1500, 2000, 2500, 3000, 3500}));
    // A fatal failure here also skips the test body, which would otherwise begin with a render
    // still running.
    ASSERT_TRUE(executor_.runUntil([&] { return !canvas_.canvas().processing(); }));
  }

  // Declaration order is construction order: the executor is given the clock and the canvas is
  // given the executor.
  ManualStudioClock clock_;
  ManualExecutor executor_{clock_};
  TestWorkspaceCanvas canvas_{executor_};
};

// Each field reaches the model's setting of the same name, and only that one.
TEST_F(WorkspaceCanvasAdapterTest, EachSettingReachesItsOwnModelSetting) {
  struct SettingCase {
    std::string name;
    std::function<void(CanvasDisplaySettings&)> change;
    std::function<bool(const OstrelCanvasModel&)> modelHolds;
  };
  // Each value has to differ from the neutral setting, or its case would prove nothing; the
  // ASSERT_NE below enforces that. 0.25, 0.5 and 0.75 are exact in binary, so == is reliable here.
  const std::vector<SettingCase> cases{
      {"window centre", [](auto& s) { s.windowCenter = 812; }, [](auto& m) { return m.windowCenter() == 812; }},
      {"window width", [](auto& s) { s.windowWidth = 313; }, [](auto& m) { return m.windowWidth() == 313; }},
      {"tone curve", [](auto& s) { s.toneCurveKnots = Json::array({0, 0.25, 1, 0.75}); },
       [](auto& m) { return m.toneCurveKnots() == Json::array({0, 0.25, 1, 0.75}); }},
      {"mirrored", [](auto& s) { s.mirrored = true; }, [](auto& m) { return m.mirrored(); }},
      {"vertically mirrored", [](auto& s) { s.verticallyMirrored = true; },
       [](auto& m) { return m.verticallyMirrored(); }},
      {"inverted", [](auto& s) { s.inverted = true; }, [](auto& m) { return m.inverted(); }},
      {"quarter turns", [](auto& s) { s.clockwiseQuarterTurns = 3; },
       [](auto& m) { return m.clockwiseQuarterTurns() == 3; }},
      {"bypassed", [](auto& s) { s.processingBypassed = true; }, [](auto& m) { return m.processingBypassed(); }},
      {"sharpen", [](auto& s) { s.sharpenStrength = 0.25; }, [](auto& m) { return m.sharpenStrength() == 0.25; }},
      {"denoise", [](auto& s) { s.denoiseStrength = 0.5; }, [](auto& m) { return m.denoiseStrength() == 0.5; }},
  };
  const CanvasDisplaySettings neutral = canvas_.canvas().displaySettings();
  for (const SettingCase& test : cases) {
    SCOPED_TRACE(test.name);
    CanvasDisplaySettings changed = neutral;
    test.change(changed);
    ASSERT_NE(changed, neutral);
    canvas_.canvas().setDisplaySettings(changed);
    EXPECT_TRUE(test.modelHolds(canvas_.model()));
    // Comparing the whole struct also catches a change that spilled into another field.
    EXPECT_EQ(canvas_.canvas().displaySettings(), changed);
    // All cases share one canvas, so each puts the neutral settings back for the next.
    canvas_.canvas().setDisplaySettings(neutral);
    EXPECT_EQ(canvas_.canvas().displaySettings(), neutral);
  }
}

// Settings given back as they were read leave the picture alone; a changed
// one renders it again.
TEST_F(WorkspaceCanvasAdapterTest, OnlyAChangedSettingRendersAgain) {
  CanvasDisplaySettings settings = canvas_.canvas().displaySettings();
  canvas_.canvas().setDisplaySettings(settings);
  EXPECT_FALSE(canvas_.canvas().processing());
  EXPECT_NE(canvas_.renderer().renderedPicture(), nullptr);

  settings.windowWidth = 1000;
  canvas_.canvas().setDisplaySettings(settings);
  // Read before the executor runs again, while the new render is still pending.
  EXPECT_TRUE(canvas_.canvas().processing());
}

}  // namespace
}  // namespace ostrel::studio::testing
