// The presentation recipe's rules apart from the canvas: which keys a
// calibrated and a raw presentation carry and how the window method is named.
#include <gtest/gtest.h>

#include "common/json.h"
#include "studio/capture/presentation_recipe_builder.h"

namespace ostrel::studio::testing {
namespace {

// Base inputs for an uncalibrated presentation; each test copies them and changes only what its
// case is about. The calibration flag, tone curve knots and capture manifest keep their defaults
// here, and the first test relies on that when it expects an empty knot array and `calibrated`
// false.
PresentationRecipeInputs rawInputs() {
  PresentationRecipeInputs inputs;
  inputs.orientationSettings = Json{{"schemaVersion", 1}, {"clockwiseQuarterTurns", 1}, {"captureTarget", "11"}};
  inputs.windowCenter = 2000;
  inputs.windowWidth = 1000;
  inputs.displayPreset = "balanced";
  // Only `balanced` has an entry, so a case that switches the preset to `custom` finds no method
  // stored for it.
  inputs.displayWindowPresets = Json{{"balanced", {{"center", 2000}, {"method", "balanced-percentile-v2"}}}};
  inputs.payloadURL = "/data/Captures/session-7/capture/image-payload.bin";
  return inputs;
}

TEST(PresentationRecipe, ARawPresentationNamesItsPresetAndCarriesNoCalibratedKeys) {
  const Json recipe = buildPresentationRecipe(rawInputs());
  EXPECT_EQ(recipe["clockwiseQuarterTurns"], 1);
  EXPECT_EQ(recipe["captureTarget"], "11");
  EXPECT_EQ(recipe["displayWindowMethod"], "balanced-percentile-v2");
  EXPECT_EQ(recipe["displayWindowVersion"], "raw-adaptive-window-v3");
  EXPECT_EQ(recipe["toneOrder"], "raw-optional-filters-window-tone-inversion");
  EXPECT_EQ(recipe["toneCurveVersion"], "linear-v1");
  EXPECT_EQ(recipe["toneCurveKnots"], Json::array());
  // The limits are the center minus and plus half the width: 2000 - 500 gives 1500 and 2000 + 500
  // gives 2500.
  EXPECT_EQ(recipe["displayWindowLow"], 1500.0);
  EXPECT_EQ(recipe["displayWindowHigh"], 2500.0);
  EXPECT_EQ(recipe["signalStatistics"], Json::object());
  // The name comes from the payload's path: the folder that holds `capture`, not the one that
  // directly holds the file.
  EXPECT_EQ(recipe["sourceSessionDirectory"], "session-7");
  EXPECT_EQ(recipe["calibrated"], false);
  EXPECT_EQ(recipe["calibratedMedianAvailable"], false);
  EXPECT_EQ(recipe["exposureAssessment"], "unavailable-without-validated-calibration");
  EXPECT_EQ(recipe["processingVersion"], "native-bilateral-unsharp-v1");
  // The calibrated keys must be missing altogether; a null value under either name would fail
  // here.
  EXPECT_FALSE(recipe.contains("calibratedPreRepairMedian"));
  EXPECT_FALSE(recipe.contains("displayWindowSource"));
}

TEST(PresentationRecipe, TheWindowMethodFollowsCalibrationPresetAndToneCurve) {
  struct Case {
    bool calibrated;
    std::string preset;
    Json knots;
    std::string method;
  };
  const Json knots = {0, 0, 0.5, 0.6, 1, 1};
  // Calibration decides first, even though the `balanced` preset has a method of its own. Without
  // it the preset's stored method is used, and a preset with no entry counts as a manual window,
  // where an empty or filled knot list picks between the last two names.
  const Case cases[] = {
      {true, "balanced", Json::array(), "calibrated-linear-window-v1"},
      {false, "balanced", Json::array(), "balanced-percentile-v2"},
      {false, "custom", Json::array(), "manual-linear-window-v1"},
      {false, "custom", knots, "manual-window-retained-tone-v1"},
  };
  for (const Case& item : cases) {
    PresentationRecipeInputs inputs = rawInputs();
    inputs.calibrated = item.calibrated;
    inputs.displayPreset = item.preset;
    inputs.toneCurveKnots = item.knots;
    // Both calibrated values are filled in for the raw rows too, so their absence from those
    // recipes shows that the flag decides and not a lack of data.
    inputs.calibratedPreRepairMedian = 812;
    inputs.calibratedDisplayWindowSource = "saved-default";
    const Json recipe = buildPresentationRecipe(inputs);
    EXPECT_EQ(recipe["displayWindowMethod"], item.method) << item.preset << item.knots;
    EXPECT_EQ(recipe["toneCurveVersion"], item.knots.empty() ? "linear-v1" : "monotone-pchip-v1");
    EXPECT_EQ(recipe.contains("calibratedPreRepairMedian"), item.calibrated);
    if (item.calibrated) {
      EXPECT_EQ(recipe["calibratedPreRepairMedian"], 812);
      EXPECT_EQ(recipe["displayWindowSource"], "saved-default");
      EXPECT_EQ(recipe["toneOrder"], "calibrated-window-inversion-excluded-corner-mask");
    }
  }
}

TEST(PresentationRecipe, OnlyAStoredImagesManifestAddsRetrievalKeys) {
  struct Case {
    Json manifest;
    Json expected;  // the retrieval keys the recipe carries
  };
  // The acquisition source opens the gate. In the second row it still adds two keys, while an
  // unknown transport and a numeric time are dropped one by one. In the third row a known
  // transport adds nothing because the source is a live one, and a manifest that is not an object
  // is treated as having no keys.
  const Case cases[] = {
      {{{"acquisitionSource", "sensor-memory-retrieval"},
        {"storedImageTransport", "wireless"},
        {"retrievedAtUTC", "2026-12-17T09:14:03Z"}},
       {{"acquisitionSource", "sensor-memory-retrieval"},
        {"originalCaptureTimeKnown", false},
        {"storedImageTransport", "wireless"},
        {"retrievedAtUTC", "2026-12-17T09:14:03Z"}}},
      {{{"acquisitionSource", "sensor-memory-retrieval"}, {"storedImageTransport", "bluetooth"}, {"retrievedAtUTC", 7}},
       {{"acquisitionSource", "sensor-memory-retrieval"}, {"originalCaptureTimeKnown", false}}},
      {{{"acquisitionSource", "live-wireless"}, {"storedImageTransport", "docked-usb"}}, Json::object()},
      {Json::array(), Json::object()},
  };
  for (const Case& item : cases) {
    PresentationRecipeInputs inputs = rawInputs();
    inputs.captureManifest = item.manifest;
    const Json recipe = buildPresentationRecipe(inputs);
    // Collecting just the keys that are present lets one comparison catch both a missing key and a
    // surplus one.
    Json found = Json::object();
    for (const char* key :
         {"acquisitionSource", "originalCaptureTimeKnown", "storedImageTransport", "retrievedAtUTC"}) {
      if (recipe.contains(key)) found[key] = recipe[key];
    }
    EXPECT_EQ(found, item.expected) << item.manifest;
  }
}

}  // namespace
}  // namespace ostrel::studio::testing
