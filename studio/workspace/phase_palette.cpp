/*
 * Finds a capture phase's colour in a table indexed by the phase's number, so the table's order
 * must follow those numbers.
 */
#include "studio/workspace/phase_palette.h"

#include <array>

namespace ostrel::studio {
namespace {

constexpr SrgbColor kGrey{0.65, 0.70, 0.75};
constexpr SrgbColor kBlue{0.35, 0.69, 1.0};

constexpr std::array<SrgbColor, 7> kPhaseColors{{
    kGrey,
    {0.98, 0.77, 0.31},
    {0.38, 0.96, 0.63},
    kBlue,
    kBlue,
    kGrey,
    {1.0, 0.6, 0.24},
}};

constexpr SrgbColor kUnknownPhaseColor = white(0.7);

}  // namespace

SrgbColor OstrelPhaseColor(OstrelCapturePhase phase) {
  const unsigned number = phaseNumber(phase);
  // Numbers 0 to 6 have an entry; 7 and above take the fallback.
  return number < kPhaseColors.size() ? kPhaseColors[number] : kUnknownPhaseColor;
}

}  // namespace ostrel::studio
