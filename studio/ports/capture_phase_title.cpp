#include "studio/ports/capture_phase_title.h"

#include <array>

namespace ostrel::studio {
namespace {

constexpr std::array<std::string_view, 7> kPhaseTitles{
    "Idle", "Sensor busy", "Ready", "Downloading", "Processing", "Image available", "Attention",
};
constexpr std::string_view kUnknownPhaseTitle = "Idle";

}  // namespace

std::string_view OstrelPhaseTitle(unsigned phase) {
  return phase < kPhaseTitles.size() ? kPhaseTitles[phase] : kUnknownPhaseTitle;
}

}  // namespace ostrel::studio
