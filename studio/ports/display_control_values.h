#pragma once

#include <string>

namespace ostrel::studio {

// What the display panel's controls show: the window and level sliders (their
// maxima and values), their value texts, the selected display preset and the
// filter sliders with their value texts, and the compare and invert states.
struct DisplayControlValues {
  double levelMaximum = 4095;
  double levelValue = 2047.5;
  double windowMaximum = 4095;
  double windowValue = 4095;
  std::string levelText;
  std::string windowText;
  std::string displayPreset = "custom";
  double denoiseValue = 0;
  double sharpenValue = 0;
  std::string denoiseText = "Off";
  std::string sharpenText = "Off";
  bool compareOn = false;
  // The "Invert grayscale" box: on when the canvas shows inverted polarity.
  bool invertOn = false;
};

}  // namespace ostrel::studio
