/*
 * Holds the state of the capture on display and changes it through small named transitions, which
 * neither call one another nor notify anyone. A decode raises a progress flag that stays up while
 * the image and its analysis are stored, and comes down when calibration finishes or is dropped,
 * or the decode fails. The display controls are kept beside the image and are not reset when it is
 * forgotten. Slider moves are limited by the maxima stored here, so a caller has to set or raise
 * those first.
 */
#include "studio/controller/presented_capture.h"

#include <algorithm>
#include <utility>

#include "imaging/calibration/experimental_calibration.h"

namespace ostrel::studio {

void PresentedCapture::beginDecode() { decodeInProgress_ = true; }

// Clears the image with everything measured from it, but leaves the progress flag, the window
// presets and the display controls as they were.
void PresentedCapture::forgetImage() {
  decoded_.reset();
  decodedRawSHA256_.clear();
  payloadURL_.reset();
  payloadBytes_.reset();
  experimentalCalibrationResult_.reset();
  experimentalWindow_ = Json();
  signalStatistics_ = Json();
  displayHistogram_.clear();
}

void PresentedCapture::takeAnalysis(Json signalStatistics, Json displayWindowPresets,
                                    std::vector<std::uint64_t> displayHistogram) {
  signalStatistics_ = std::move(signalStatistics);
  displayWindowPresets_ = std::move(displayWindowPresets);
  displayHistogram_ = std::move(displayHistogram);
}

// Stores the image with its hash, path and bytes as one set. An earlier calibration result is not
// cleared here, and the decode still counts as in progress.
void PresentedCapture::holdDecodedImage(std::shared_ptr<const OstrelDecodedImage> image, std::string rawSHA256,
                                        std::optional<std::filesystem::path> payloadURL, SharedBytes payloadBytes) {
  decoded_ = std::move(image);
  decodedRawSHA256_ = std::move(rawSHA256);
  payloadURL_ = std::move(payloadURL);
  payloadBytes_ = std::move(payloadBytes);
}

// Only lowers the flag; whatever image is held stays until it is forgotten separately.
void PresentedCapture::failDecode() { decodeInProgress_ = false; }

// Result and window are replaced together, so the window does not outlive the calibration it
// belongs to.
void PresentedCapture::finishCalibration(std::shared_ptr<const OstrelExperimentalCalibrationResult> result,
                                         Json window) {
  experimentalCalibrationResult_ = std::move(result);
  experimentalWindow_ = std::move(window);
  decodeInProgress_ = false;
}

void PresentedCapture::showDecodedImage(std::shared_ptr<const OstrelDecodedImage> image,
                                        std::optional<std::filesystem::path> payloadURL) {
  // The hash describes the old image, so it is kept only when the same object is shown again. The
  // comparison must come before the move, which empties the argument.
  if (image != decoded_) decodedRawSHA256_.clear();
  decoded_ = std::move(image);
  payloadURL_ = std::move(payloadURL);
}

// Returns to the plain decoded image: the calibration goes and the progress flag with it, while
// image, path and statistics stay.
void PresentedCapture::dropCalibration() {
  decodeInProgress_ = false;
  experimentalCalibrationResult_.reset();
  experimentalWindow_ = Json();
}

// Narrower than forgetImage: the bytes, hash, statistics and calibration result remain.
void PresentedCapture::forgetShownImage() {
  decoded_.reset();
  payloadURL_.reset();
}

// A plain flag rather than a count, so a single endPostCaptureWork clears it however many times
// work was begun.
void PresentedCapture::beginPostCaptureWork() { postCaptureBusy_ = true; }

void PresentedCapture::endPostCaptureWork() { postCaptureBusy_ = false; }

void PresentedCapture::turnFiltersOff(std::string_view offText) {
  displayControls_.compareOn = false;
  displayControls_.sharpenValue = 0;
  displayControls_.denoiseValue = 0;
  displayControls_.sharpenText = offText;
  displayControls_.denoiseText = offText;
}

// Level and window are stored as given; the new maxima limit them only on a later
// moveWindowSliders.
void PresentedCapture::showCalibratedWindow(double levelMaximum, double windowMaximum, std::string_view windowSource,
                                            double level, double window) {
  displayControls_.levelMaximum = levelMaximum;
  displayControls_.windowMaximum = windowMaximum;
  calibratedDisplayWindowSource_ = windowSource;
  displayControls_.levelValue = level;
  displayControls_.windowValue = window;
}

void PresentedCapture::selectDisplayPreset(std::string_view preset, std::string windowText, std::string levelText) {
  selectedDisplayPreset_ = preset;
  displayControls_.displayPreset = preset;
  displayControls_.windowText = std::move(windowText);
  displayControls_.levelText = std::move(levelText);
}

// Changes the selection in both places that hold it, but leaves the window and level texts alone,
// unlike selectDisplayPreset.
void PresentedCapture::selectDisplayPresetItem(std::string_view preset) {
  selectedDisplayPreset_ = preset;
  displayControls_.displayPreset = preset;
}

// With a window maximum of 4000, a request for 5000 stores 4000. Each maximum must not be below
// its minimum, as std::clamp is undefined then.
void PresentedCapture::moveWindowSliders(double window, double level) {
  displayControls_.windowValue = std::clamp(window, kWindowSliderMinimum, displayControls_.windowMaximum);
  displayControls_.levelValue = std::clamp(level, kLevelSliderMinimum, displayControls_.levelMaximum);
}

// Maxima only grow: at 3000, a level of 3500 raises the maximum to 3500 and a level of 2000 leaves
// it. The arguments run level then window, the reverse of moveWindowSliders.
void PresentedCapture::raiseSliderMaxima(double level, double window) {
  displayControls_.levelMaximum = std::max(displayControls_.levelMaximum, level);
  displayControls_.windowMaximum = std::max(displayControls_.windowMaximum, window);
}

void PresentedCapture::setCalibratedWindowSource(std::string_view source) { calibratedDisplayWindowSource_ = source; }

// Moves the values only; showFilterTexts has to be called for the labels to follow.
void PresentedCapture::moveFilterSliders(double denoise, double sharpen) {
  displayControls_.denoiseValue = std::clamp(denoise, 0.0, kFilterSliderMaximum);
  displayControls_.sharpenValue = std::clamp(sharpen, 0.0, kFilterSliderMaximum);
}

void PresentedCapture::showFilterTexts(std::string denoiseText, std::string sharpenText) {
  displayControls_.denoiseText = std::move(denoiseText);
  displayControls_.sharpenText = std::move(sharpenText);
}

void PresentedCapture::setCompareOn(bool on) { displayControls_.compareOn = on; }

void PresentedCapture::setInvertOn(bool on) { displayControls_.invertOn = on; }

void PresentedCapture::setViewerNote(std::string_view text, std::string_view toolTip) {
  calibrationViewerNote_ = text;
  calibrationViewerNoteToolTip_ = toolTip;
}

}  // namespace ostrel::studio
