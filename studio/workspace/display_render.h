#pragma once

// The canvas's picture as a pure function of what one render reads: stored
// 16-bit samples (or their filtered floats) through the display window, the
// tone curve, the inversion and the orientation, with the cut sensor corners
// of a calibrated image black. No state; safe on any thread.

#include <optional>
#include <span>

#include "imaging/calibration/calibration_profile.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/display/cancellation_poll.h"
#include "imaging/payload/decoded_image.h"
#include "studio/workspace/canvas_render_request.h"

namespace ostrel::studio {

// The 8-bit grey picture of `request` in its displayed (oriented) size, rows
// of exactly its width, row 0 at the top, in the snapshot form delivery
// accepts. `filteredSamples`, when given, replaces the stored samples and must
// hold one float per source pixel. `isCancelled` is asked before anything is
// done and once before every display row.
//
// Nothing when cancelled, when the image is unusable, the window is not
// finite, a buffer has the wrong length (a mask without calibrated pixels
// included), the tone knots are refused, or the picture cannot be allocated.
[[nodiscard]] std::optional<OstrelDisplaySnapshot> renderDisplayBitmap(
    const CanvasRenderRequest& request, std::optional<std::span<const float>> filteredSamples,
    const OstrelCancellationPoll& isCancelled);

}  // namespace ostrel::studio
