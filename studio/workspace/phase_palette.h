#pragma once

// Every capture phase's title and colour. The colours double as the
// application's accents: the blue of Downloading for highlights, the orange
// of Attention for warnings.

#include <string_view>

#include "studio/workspace/srgb_color.h"

namespace ostrel::studio {

// "Idle", "Sensor busy", "Ready", "Downloading", "Processing", "Image
// available", "Attention" for phases 0 to 6; "Idle" for any other value.
[[nodiscard]] std::string_view OstrelPhaseTitle(unsigned phase);

// The phase's signal colour; white 0.7 for a value that is no phase.
[[nodiscard]] SrgbColor OstrelPhaseColor(unsigned phase);

}  // namespace ostrel::studio
