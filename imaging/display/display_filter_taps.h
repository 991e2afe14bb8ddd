#pragma once

#include <array>

namespace ostrel::display {

// Normalised Gaussian of standard deviation 1 over five positions, shared by
// the denoise window (rows x columns) and the sharpen blur (each direction).
inline constexpr int kDisplayFilterRadius = 2;
inline constexpr std::array<float, 2 * kDisplayFilterRadius + 1> kDisplayFilterTaps{
    0.054488685f, 0.24420135f, 0.40261996f, 0.24420135f, 0.054488685f};

}  // namespace ostrel::display
