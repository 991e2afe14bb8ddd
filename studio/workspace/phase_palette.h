#pragma once

// Every capture phase's title and colour. The colours double as the
// application's accents: the blue of Downloading for highlights, the orange
// of Attention for warnings.

#include <string_view>

#include "studio/ports/capture_phase_title.h"
#include "studio/workspace/srgb_color.h"

namespace ostrel::studio {

// The phase's signal colour; white 0.7 for a value that is no phase.
[[nodiscard]] SrgbColor OstrelPhaseColor(OstrelCapturePhase phase);

}  // namespace ostrel::studio
