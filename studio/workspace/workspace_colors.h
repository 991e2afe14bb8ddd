#pragma once

// The workspace's own colours, shared by every view of the window: one dark
// background for the window, the sidebar and the popovers, one grey for
// secondary texts, and the phase palette's blue and orange as the accent and
// the warning colour.

#include "studio/workspace/phase_palette.h"
#include "studio/workspace/srgb_color.h"

namespace ostrel::studio {

inline constexpr SrgbColor kWorkspaceBackground{0.065, 0.075, 0.085};
inline constexpr SrgbColor kSecondaryText{0.6, 0.65, 0.7};

// The phase whose colour highlights selections and the primary footer action,
// and the one whose colour marks what needs the operator's attention.
inline constexpr OstrelCapturePhase kAccentPhase = OstrelCapturePhase::kDownloading;
inline constexpr OstrelCapturePhase kAttentionPhase = OstrelCapturePhase::kAttention;

[[nodiscard]] inline SrgbColor workspaceAccent() { return OstrelPhaseColor(kAccentPhase); }
[[nodiscard]] inline SrgbColor workspaceAttention() { return OstrelPhaseColor(kAttentionPhase); }

}  // namespace ostrel::studio
