#pragma once

#include <string>

namespace ostrel::studio {

// The sliders' lower ends; their upper ends are in DisplayControlValues, since
// a calibrated image raises them. The filter sliders run from 0 to 1.
inline constexpr double kWindowSliderMinimum = 1;
inline constexpr double kLevelSliderMinimum = 0;
inline constexpr double kFilterSliderMaximum = 1;

// What the display panel's controls show: the window and level sliders (their
// maxima and values), their value texts, the selected display preset, the
// polarity button and the filter sliders with their value texts.
struct DisplayControlValues {
  double levelMaximum = 4095;
  double levelValue = 2047.5;
  double windowMaximum = 8190;
  double windowValue = 4095;
  std::string levelText;
  std::string windowText;
  std::string displayPreset = "custom";
  double denoiseValue = 0;
  double sharpenValue = 0;
  std::string denoiseText = "Off";
  std::string sharpenText = "Off";
  bool compareOn = false;
  bool invertOn = false;
};

// The calibrated display default's row: whether "Use as default" and "Clear
// default" act, and the line saying what is saved, with its tooltip.
struct DisplayDefaultControls {
  bool useAsDefaultEnabled = false;
  bool clearDefaultEnabled = false;
  std::string text;
  std::string toolTip;
};

}  // namespace ostrel::studio
