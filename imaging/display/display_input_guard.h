#pragma once

// The one check of a raster handed to a display function: present, of a
// bounded size and holding exactly width x height 16-bit samples. Each
// function reports a refusal in its own domain and words.

#include <cstddef>

#include "common/error.h"
#include "imaging/display/raster_bounds.h"
#include "imaging/payload/decoded_image.h"

namespace ostrel::display {

enum class RasterInputFault { None, Missing, Unbounded, Incomplete };

// The first fault of `image` in the order above.
[[nodiscard]] inline RasterInputFault rasterInputFault(const OstrelDecodedImage* image) {
  if (image == nullptr) return RasterInputFault::Missing;
  if (!isBoundedRasterSize(image->width(), image->height())) return RasterInputFault::Unbounded;
  if (image->pixelData().size() != 2 * image->width() * image->height()) return RasterInputFault::Incomplete;
  return RasterInputFault::None;
}

// What a display function says for each fault of its input.
struct RasterInputMessages {
  const char* missing;
  const char* unbounded;
  const char* incomplete;
};

// True for a usable raster; otherwise fills `error` with `code` and the
// message for the fault and returns false.
template <ErrorCode Code>
[[nodiscard]] bool guardRasterInput(const OstrelDecodedImage* image, Code code, const RasterInputMessages& messages,
                                    Error* error) {
  switch (rasterInputFault(image)) {
    case RasterInputFault::None:
      return true;
    case RasterInputFault::Missing:
      return fail(error, code, messages.missing);
    case RasterInputFault::Unbounded:
      return fail(error, code, messages.unbounded);
    case RasterInputFault::Incomplete:
      return fail(error, code, messages.incomplete);
  }
  return fail(error, code, messages.incomplete);
}

}  // namespace ostrel::display
