#pragma once

// The presentation recipe: how a delivered or exported image was displayed
// (orientation, window, filters, tone curve, where the capture came from).
// Built from plain values the controller gathers, so the rules can be read
// and tested apart from the canvas.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"

namespace ostrel::studio {

inline constexpr std::string_view kCaptureManifestFileName = "manifest.json";
inline constexpr std::size_t kCaptureManifestReadLimit = 262'144;

struct PresentationRecipeInputs {
  // The current orientation settings document; the recipe starts as a copy.
  Json orientationSettings = Json::object();
  // A calibrated result is current and shown.
  bool calibrated = false;
  // The canvas's display settings.
  double windowCenter = 0;
  double windowWidth = 0;
  double denoiseStrength = 0;
  double sharpenStrength = 0;
  bool processingBypassed = false;
  Json toneCurveKnots = Json::array();
  // The presented image's raw signal statistics (an object, or nothing).
  Json signalStatistics;
  // The calibration result's median before defect repair (calibrated only).
  std::uint16_t calibratedPreRepairMedian = 0;
  // The display-preset control's selection and the image's window presets
  // (keyed by preset identifier).
  std::string displayPreset = "custom";
  Json displayWindowPresets;
  std::string calibratedDisplayWindowSource;
  // The presented payload file, when one is presented.
  std::optional<std::filesystem::path> payloadURL;
  // "manifest.json" beside the payload, when it could be read and parsed.
  std::optional<Json> captureManifest;
};

// The recipe of `inputs`. Numbers are taken as given: a window or strength
// that is not finite stays so, and the delivery refuses such a recipe
// rather than store it altered.
[[nodiscard]] Json buildPresentationRecipe(const PresentationRecipeInputs& inputs);

// "manifest.json" in the folder of `payloadURL`, read without following a
// symbolic link and parsed; nothing when it cannot be read or parsed.
[[nodiscard]] std::optional<Json> readCaptureManifestBeside(const std::filesystem::path& payloadURL);

}  // namespace ostrel::studio
