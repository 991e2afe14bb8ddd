/*
 * Decides whether an image's dimensions and byte count agree, dividing the limit before each
 * multiplication so that no size can wrap.
 */
#include "studio/workspace/canvas_render_request.h"

#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"

#include <limits>

namespace ostrel::studio {

bool canvasImageIsUsable(const OstrelDecodedImage* image) {
  constexpr std::size_t kBytesPerSample = 2;
  constexpr std::size_t kMaximum = std::numeric_limits<std::size_t>::max();
  if (image == nullptr || image->width() == 0 || image->height() == 0) return false;
  // Zero height is already ruled out, so this division is defined; a wrapped product could match a
  // short buffer.
  if (image->width() > kMaximum / image->height()) return false;
  const std::size_t pixels = image->width() * image->height();
  return pixels <= kMaximum / kBytesPerSample && image->pixelData().size() == pixels * kBytesPerSample;
}

}  // namespace ostrel::studio
