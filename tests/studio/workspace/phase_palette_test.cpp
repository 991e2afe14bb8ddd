/*
 * Checks the title and colour of each capture phase from 0 to 6, and the fallback for numbers
 * outside that range.
 */
#include "studio/workspace/phase_palette.h"

#include <gtest/gtest.h>

namespace ostrel::studio {
namespace {

TEST(PhasePalette, EveryPhaseHasItsTitleAndColourAndOtherValuesReadIdle) {
  struct Row {
    unsigned phase;
    std::string_view title;
    SrgbColor color;
  };
  // Unknown values share the title of phase 0 but not its colour: they get white(0.7) instead of
  // the bluish grey. Casting from unsigned lets the table include such values, up to ~0u.
  const Row rows[] = {
      {0, "Idle", {0.65, 0.70, 0.75}},
      {1, "Sensor busy", {0.98, 0.77, 0.31}},
      {2, "Ready", {0.38, 0.96, 0.63}},
      {3, "Downloading", {0.35, 0.69, 1.0}},
      {4, "Processing", {0.35, 0.69, 1.0}},
      {5, "Image available", {0.65, 0.70, 0.75}},
      {6, "Attention", {1.0, 0.6, 0.24}},
      {7, "Idle", white(0.7)},
      {9, "Idle", white(0.7)},
      {~0u, "Idle", white(0.7)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(OstrelPhaseTitle(static_cast<OstrelCapturePhase>(row.phase)), row.title) << row.phase;
    EXPECT_EQ(OstrelPhaseColor(static_cast<OstrelCapturePhase>(row.phase)), row.color) << row.phase;
  }
}

}  // namespace
}  // namespace ostrel::studio
