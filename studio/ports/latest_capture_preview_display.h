#pragma once

// What the canvas area shows of the latest capture while no image is open:
// its saved 8-bit preview in place of the canvas, and the caption under it.

#include <memory>
#include <string>

#include "imaging/delivery/display_snapshot.h"

namespace ostrel::studio {

struct LatestCapturePreviewDisplay {
  // The preview is shown and the canvas, pixel readout and zoom controls
  // are hidden; otherwise the reverse.
  bool shown = false;
  // The picture the preview view holds, shown or not; null holds none.
  std::shared_ptr<const OstrelDisplaySnapshot> image;
  std::string caption;
  std::string toolTip;
};

}  // namespace ostrel::studio
