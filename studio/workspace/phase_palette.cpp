#include "studio/workspace/phase_palette.h"

#include <array>

namespace ostrel::studio {
namespace {

struct PhaseLook {
  std::string_view title;
  SrgbColor color;
};

constexpr SrgbColor kGrey{0.65, 0.70, 0.75};
constexpr SrgbColor kBlue{0.35, 0.69, 1.0};

constexpr std::array<PhaseLook, 7> kPhaseLooks{{
    {"Idle", kGrey},
    {"Sensor busy", {0.98, 0.77, 0.31}},
    {"Ready", {0.38, 0.96, 0.63}},
    {"Downloading", kBlue},
    {"Processing", kBlue},
    {"Image available", kGrey},
    {"Attention", {1.0, 0.6, 0.24}},
}};

constexpr PhaseLook kUnknownPhase{"Idle", white(0.7)};

const PhaseLook& lookOf(unsigned phase) { return phase < kPhaseLooks.size() ? kPhaseLooks[phase] : kUnknownPhase; }

}  // namespace

std::string_view OstrelPhaseTitle(unsigned phase) { return lookOf(phase).title; }

SrgbColor OstrelPhaseColor(unsigned phase) { return lookOf(phase).color; }

}  // namespace ostrel::studio
