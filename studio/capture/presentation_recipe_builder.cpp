/*
 * Assembles a JSON description of how an image was displayed, starting from a copy of the
 * orientation settings and adding window, filter, tone and origin values. Most choices hang on two
 * facts: whether a calibrated result is shown and whether there are tone curve knots. A manifest
 * that the caller has read with readCaptureManifestBeside and placed in the inputs adds a few more
 * keys, but only when it names the stored-image source. Nothing is kept between calls.
 */
#include "studio/capture/presentation_recipe_builder.h"

#include "common/json.h"
#include "common/small_file.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kStoredImageSource = "sensor-memory-retrieval";
constexpr std::string_view kStoredTransports[] = {"docked-usb", "wireless"};
constexpr JSONReadLimits kManifestLimits{kCaptureManifestReadLimit, 16, 65'536, false};

// An empty array counts as no curve. The same test feeds both the window method and the tone curve
// version, which keeps the two in agreement.
bool hasToneCurve(const Json& knots) { return knots.is_array() && !knots.empty(); }

// The "method" of the selected preset among the image's window presets
// (an object keyed by preset identifier).
std::optional<std::string> selectedPresetMethod(const PresentationRecipeInputs& inputs) {
  const Json* preset = jsonMember(inputs.displayWindowPresets, inputs.displayPreset);
  if (preset == nullptr) return std::nullopt;
  return jsonString(*preset, "method");
}

// The order is the precedence: calibration wins over a preset's method, and that over the manual
// names. An uncalibrated image with no matching preset and two knots gives
// "manual-window-retained-tone-v1".
std::string displayWindowMethod(const PresentationRecipeInputs& inputs) {
  if (inputs.calibrated) return "calibrated-linear-window-v1";
  if (std::optional<std::string> method = selectedPresetMethod(inputs)) return *method;
  return hasToneCurve(inputs.toneCurveKnots) ? "manual-window-retained-tone-v1" : "manual-linear-window-v1";
}

void addStoredImageKeys(const Json& manifest, Json& recipe) {
  if (!manifest.is_object() || jsonString(manifest, "acquisitionSource") != kStoredImageSource) return;
  recipe["acquisitionSource"] = kStoredImageSource;
  recipe["originalCaptureTimeKnown"] = false;
  if (const std::optional<std::string> transport = jsonString(manifest, "storedImageTransport")) {
    // A transport outside the list is dropped, not copied, so an unknown word from the manifest
    // does not reach the recipe.
    for (const std::string_view known : kStoredTransports) {
      if (*transport == known) recipe["storedImageTransport"] = *transport;
    }
  }
  if (std::optional<std::string> retrieved = jsonString(manifest, "retrievedAtUTC")) {
    recipe["retrievedAtUTC"] = std::move(*retrieved);
  }
}

}  // namespace

Json buildPresentationRecipe(const PresentationRecipeInputs& inputs) {
  const bool calibrated = inputs.calibrated;
  const bool toneCurve = hasToneCurve(inputs.toneCurveKnots);
  // Keys set below replace copied ones of the same name; other keys of the orientation settings
  // pass through unchanged.
  Json recipe = inputs.orientationSettings.is_object() ? inputs.orientationSettings : Json::object();
  recipe["windowCenter"] = inputs.windowCenter;
  recipe["windowWidth"] = inputs.windowWidth;
  recipe["denoiseStrength"] = inputs.denoiseStrength;
  recipe["sharpenStrength"] = inputs.sharpenStrength;
  recipe["processingBypassed"] = inputs.processingBypassed;
  recipe["processingVersion"] = "native-bilateral-unsharp-v1";
  recipe["displayWindowVersion"] = calibrated ? "calibrated-linear-window-v2" : "raw-adaptive-window-v3";
  recipe["toneCurveVersion"] = toneCurve ? "monotone-pchip-v1" : "linear-v1";
  recipe["toneCurveKnots"] = inputs.toneCurveKnots.is_array() ? inputs.toneCurveKnots : Json::array();
  recipe["toneOrder"] =
      calibrated ? "calibrated-window-inversion-excluded-corner-mask" : "raw-optional-filters-window-tone-inversion";
  recipe["signalStatistics"] = inputs.signalStatistics.is_object() ? inputs.signalStatistics : Json::object();
  recipe["calibratedMedianAvailable"] = calibrated;
  // Left out when uncalibrated, since the input's default of 0 would read like a measured median.
  if (calibrated) recipe["calibratedPreRepairMedian"] = inputs.calibratedPreRepairMedian;
  recipe["exposureAssessment"] = "unavailable-without-validated-calibration";
  recipe["displayPreset"] = inputs.displayPreset.empty() ? std::string("custom") : inputs.displayPreset;
  recipe["displayWindowMethod"] = displayWindowMethod(inputs);
  if (calibrated) {
    recipe["displayWindowSource"] =
        inputs.calibratedDisplayWindowSource.empty() ? std::string("manual") : inputs.calibratedDisplayWindowSource;
  }
  // Centre 1000 and width 400 give 800 and 1200. Nothing is clamped: centre 100 with the same
  // width gives a low end of -100.
  recipe["displayWindowLow"] = inputs.windowCenter - inputs.windowWidth / 2;
  recipe["displayWindowHigh"] = inputs.windowCenter + inputs.windowWidth / 2;
  recipe["calibrated"] = calibrated;
  if (inputs.payloadURL) {
    // Only the name of the folder two levels above the file is kept: "/a/session/cycle/image"
    // gives "session".
    recipe["sourceSessionDirectory"] = inputs.payloadURL->parent_path().parent_path().filename().string();
  }
  // Runs last, so the manifest's values replace any copied from the orientation settings under the
  // same keys.
  if (inputs.captureManifest) addStoredImageKeys(*inputs.captureManifest, recipe);
  return recipe;
}

std::optional<Json> readCaptureManifestBeside(const std::filesystem::path& payloadURL) {
  const auto bytes =
      readSmallRegularFile(payloadURL.parent_path() / kCaptureManifestFileName, kCaptureManifestReadLimit);
  if (!bytes) return std::nullopt;
  // The view borrows the storage of `bytes`, which must therefore live until the parse returns.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // The receiver's manifest: one that does not parse adds no stored-image
  // keys, as a missing one, and its parse stop says nothing more.
  return parseStrictJSON(text, kManifestLimits, nullptr);
}

}  // namespace ostrel::studio
