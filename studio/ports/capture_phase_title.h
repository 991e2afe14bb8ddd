#pragma once

// The title of each capture phase, as the status strip and the capture title
// show it.

#include <string_view>

#include "studio/ports/capture_phase.h"

namespace ostrel::studio {

// "Idle", "Sensor busy", "Ready", "Downloading", "Processing", "Image
// available", "Attention" for phases 0 to 6; "Idle" for any other value.
[[nodiscard]] std::string_view OstrelPhaseTitle(OstrelCapturePhase phase);

}  // namespace ostrel::studio
