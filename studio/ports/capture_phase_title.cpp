/*
 * Maps a capture phase to its fixed display title by using the phase number as a table index.
 */
#include "studio/ports/capture_phase_title.h"

#include <array>

namespace ostrel::studio {
namespace {

// Order must follow the enum's numbers: 3 gives "Downloading".
constexpr std::array<std::string_view, 7> kPhaseTitles{
    "Idle", "Sensor busy", "Ready", "Downloading", "Processing", "Image available", "Attention",
};
constexpr std::string_view kUnknownPhaseTitle = "Idle";

}  // namespace

std::string_view OstrelPhaseTitle(OstrelCapturePhase phase) {
  const unsigned number = phaseNumber(phase);
  return number < kPhaseTitles.size() ? kPhaseTitles[number] : kUnknownPhaseTitle;
}

}  // namespace ostrel::studio
