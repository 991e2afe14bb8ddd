#pragma once

// The capture on screen: the decoded image and the payload it came from,
// its analysis, its calibration and the display panel's values, the note
// under the canvas, and whether a decode or the work after a capture is
// under way. The phase, the processing steps and the Capture details texts
// are the CaptureStatus's (controller/capture_status.h).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "studio/ports/display_control_values.h"
#include "studio/ports/workspace_canvas.h"

namespace ostrel {
class OstrelDecodedImage;
class OstrelExperimentalCalibrationResult;
}  // namespace ostrel

namespace ostrel::studio {

class PresentedCapture {
 public:
  const std::shared_ptr<const OstrelDecodedImage>& decoded() const { return decoded_; }
  const std::optional<std::filesystem::path>& payloadURL() const { return payloadURL_; }
  // The payload bytes the decode read, handed on to calibration and delivery
  // so that the file is read once, off the main thread.
  const SharedBytes& payloadBytes() const { return payloadBytes_; }
  bool decodeInProgress() const { return decodeInProgress_; }
  const std::shared_ptr<const OstrelExperimentalCalibrationResult>& experimentalCalibrationResult() const {
    return experimentalCalibrationResult_;
  }
  const Json& experimentalWindow() const { return experimentalWindow_; }
  // "automatic-percentile", "saved-default" or "manual".
  const std::string& calibratedDisplayWindowSource() const { return calibratedDisplayWindowSource_; }
  const Json& displayWindowPresets() const { return displayWindowPresets_; }
  const Json& signalStatistics() const { return signalStatistics_; }
  // 4096 counts, one per 12-bit sample value.
  const std::vector<std::uint64_t>& displayHistogram() const { return displayHistogram_; }
  // SHA-256 of the decoded image's pixel data, taken once when it was decoded.
  const std::string& decodedRawSHA256() const { return decodedRawSHA256_; }
  const std::string& selectedDisplayPreset() const { return selectedDisplayPreset_; }
  bool postCaptureBusy() const { return postCaptureBusy_; }
  // The note under the canvas (shown exactly when not empty) and its tooltip.
  const std::string& calibrationViewerNote() const { return calibrationViewerNote_; }
  const std::string& calibrationViewerNoteToolTip() const { return calibrationViewerNoteToolTip_; }
  // What the display panel's sliders and value texts show.
  const DisplayControlValues& displayControls() const { return displayControls_; }

  // A capture is opened for decoding.
  void beginDecode();
  // Forget the previous image before anything of the new one is known.
  void forgetImage();
  // The decode measured the image.
  void takeAnalysis(Json signalStatistics, Json displayWindowPresets, std::vector<std::uint64_t> displayHistogram);
  // The decoded image, its pixel digest and the payload it came from are held
  // while it is calibrated.
  void holdDecodedImage(std::shared_ptr<const OstrelDecodedImage> image, std::string rawSHA256,
                        std::optional<std::filesystem::path> payloadURL, SharedBytes payloadBytes);
  // The decode failed.
  void failDecode();
  // The calibration of the held image finished; the decode is complete.
  void finishCalibration(std::shared_ptr<const OstrelExperimentalCalibrationResult> result, Json window);
  // This image is shown. Only the decode digests an image; another one has
  // no digest to match.
  void showDecodedImage(std::shared_ptr<const OstrelDecodedImage> image,
                        std::optional<std::filesystem::path> payloadURL);
  // The calibrated image cannot be shown: its calibration is dropped.
  void dropCalibration();
  // A new run begins: the image it replaces is no longer shown.
  void forgetShownImage();
  // The work after a capture (opening, calibration, delivery) is under way, or over.
  void beginPostCaptureWork();
  void endPostCaptureWork();
  // The image filters are off and the comparison is not shown.
  void turnFiltersOff(std::string_view offText);
  // The sliders reach over the calibrated window, which they now show.
  void showCalibratedWindow(double levelMaximum, double windowMaximum, std::string_view windowSource, double level,
                            double window);
  // The display preset and the sliders' texts.
  void selectDisplayPreset(std::string_view preset, std::string windowText, std::string levelText);
  // The preset pop-up's selection alone.
  void selectDisplayPresetItem(std::string_view preset);
  // The window and level sliders move, each kept within its range.
  void moveWindowSliders(double window, double level);
  // The sliders reach at least `level` and `window`; a maximum is never lowered.
  void raiseSliderMaxima(double level, double window);
  void setCalibratedWindowSource(std::string_view source);
  // The filter sliders move, each kept within 0 to 1, and show their texts.
  void moveFilterSliders(double denoise, double sharpen);
  void showFilterTexts(std::string denoiseText, std::string sharpenText);
  void setCompareOn(bool on);
  void setInvertOn(bool on);
  void setViewerNote(std::string_view text, std::string_view toolTip);

 private:
  std::shared_ptr<const OstrelDecodedImage> decoded_;
  std::optional<std::filesystem::path> payloadURL_;
  SharedBytes payloadBytes_;
  bool decodeInProgress_ = false;
  std::shared_ptr<const OstrelExperimentalCalibrationResult> experimentalCalibrationResult_;
  Json experimentalWindow_;
  std::string calibratedDisplayWindowSource_;
  Json displayWindowPresets_;
  Json signalStatistics_;
  std::vector<std::uint64_t> displayHistogram_;
  std::string decodedRawSHA256_;
  std::string selectedDisplayPreset_ = "custom";
  bool postCaptureBusy_ = false;
  std::string calibrationViewerNote_;
  std::string calibrationViewerNoteToolTip_;
  DisplayControlValues displayControls_;
};

}  // namespace ostrel::studio
