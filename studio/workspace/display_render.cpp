#include "studio/workspace/display_render.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace ostrel::studio {
namespace {

constexpr double kWhite = 255.0;
constexpr double kMinimumWindowWidth = 1.0;
constexpr std::uint8_t kCutCornerClass = 4;
// Every value a 16-bit sample can hold, raw or calibrated.
constexpr std::size_t kSampleValues = std::size_t{1} << 16;

// Halves go to the even neighbour whatever the thread's rounding mode, so the
// same settings always give the same bytes. `t` lies in [0, 255].
std::uint8_t roundHalfToEven(double t) {
  const auto whole = static_cast<int>(t);  // the floor, as t is not negative
  const double fraction = t - whole;       // exact for t below 2^52
  // Bitwise, not logical: the fractions of filtered samples are random, so
  // branches here would be mispredicted half the time.
  const int up = static_cast<int>(fraction > 0.5) | (static_cast<int>(fraction == 0.5) & whole);
  return static_cast<std::uint8_t>(whole + (up & 1));
}

// From a sample value to its byte: the window maps centre - w/2 to 0 and
// centre + w/2 to 255, then the tone curve and the inversion apply. With a
// tone curve the rounded byte is complemented; without one the windowed value
// is, which differs only for a value of exactly 127.5.
class SampleToByte {
 public:
  SampleToByte(double windowCenter, double windowWidth, bool inverted, const OstrelDisplayToneCurve& curve)
      : inverted_(inverted), curve_(curve) {
    const double width = std::max(windowWidth, kMinimumWindowWidth);
    low_ = windowCenter - width / 2.0;
    scale_ = kWhite / width;
  }

  [[nodiscard]] double windowed(double sample) const { return std::clamp((sample - low_) * scale_, 0.0, kWhite); }

  [[nodiscard]] std::uint8_t byteForWindowed(double t) const {
    if (curve_.nonIdentity) {
      const std::uint8_t toned = roundHalfToEven(OstrelEvaluateDisplayTone(&curve_, t / kWhite) * kWhite);
      return inverted_ ? static_cast<std::uint8_t>(255 - toned) : toned;
    }
    return roundHalfToEven(inverted_ ? kWhite - t : t);
  }

  [[nodiscard]] std::uint8_t byteFor(double sample) const { return byteForWindowed(windowed(sample)); }

  // The byte of every 16-bit value. Values the window saturates share the
  // byte of 0 or 255, so the tone curve is evaluated only inside the window.
  [[nodiscard]] std::vector<std::uint8_t> lookupTable() const {
    std::vector<std::uint8_t> table(kSampleValues);
    const std::uint8_t belowWindow = byteForWindowed(0.0);
    const std::uint8_t aboveWindow = byteForWindowed(kWhite);
    for (std::size_t value = 0; value < kSampleValues; ++value) {
      const double t = windowed(static_cast<double>(value));
      table[value] = t <= 0.0 ? belowWindow : t >= kWhite ? aboveWindow : byteForWindowed(t);
    }
    return table;
  }

 private:
  bool inverted_;
  const OstrelDisplayToneCurve& curve_;
  double low_ = 0.0;
  double scale_ = 1.0;
};

// Along one display row the source index moves by a fixed step (one column or
// one row of the source, either way), so the orientation mapping is asked only
// for the row's two ends.
struct RowWalk {
  std::size_t first = 0;
  std::ptrdiff_t step = 0;
};

bool walkForRow(const OstrelDecodedImage& image, OstrelDisplayOrientation orientation, std::size_t displayWidth,
                std::size_t row, RowWalk* walk) {
  const std::size_t width = image.width();
  std::size_t x = 0;
  std::size_t y = 0;
  if (!OstrelDisplayDisplayToSource(width, image.height(), orientation, 0, row, &x, &y)) return false;
  walk->first = y * width + x;
  walk->step = 0;
  if (displayWidth < 2) return true;
  if (!OstrelDisplayDisplayToSource(width, image.height(), orientation, displayWidth - 1, row, &x, &y)) return false;
  const auto last = static_cast<std::ptrdiff_t>(y * width + x);
  walk->step = (last - static_cast<std::ptrdiff_t>(walk->first)) / static_cast<std::ptrdiff_t>(displayWidth - 1);
  return true;
}

// Fills every display row from `byteAt(source index)`, blacking out cut
// corners; false when cancelled before a row or the mapping refuses.
template <class ByteAt>
bool fillPicture(const OstrelDecodedImage& image, OstrelDisplayOrientation orientation, const std::uint8_t* mask,
                 const OstrelCancellationPoll& isCancelled, OstrelDisplaySnapshot* picture, const ByteAt& byteAt) {
  for (std::size_t row = 0; row < picture->height; ++row) {
    if (display::cancellationRequested(isCancelled)) return false;
    RowWalk walk;
    if (!walkForRow(image, orientation, picture->width, row, &walk)) return false;
    std::uint8_t* out = picture->bytes.data() + row * picture->bytesPerRow;
    auto index = static_cast<std::ptrdiff_t>(walk.first);
    for (std::size_t column = 0; column < picture->width; ++column, index += walk.step) {
      const auto i = static_cast<std::size_t>(index);
      out[column] = mask != nullptr && mask[i] == kCutCornerClass ? 0 : byteAt(i);
    }
  }
  return true;
}

bool buffersMatchImage(const CanvasRenderRequest& request, const std::optional<std::span<const float>>& filtered) {
  const OstrelDecodedImage& image = *request.image;
  const std::size_t pixels = image.width() * image.height();
  if (request.calibratedPixels && request.calibratedPixels->size() != image.pixelData().size()) return false;
  if (request.maskCodes && (!request.calibratedPixels || request.maskCodes->size() != pixels)) return false;
  return !filtered || filtered->size() == pixels;
}

OstrelDisplaySnapshot allocatePicture(const OstrelDecodedImage& image, OstrelDisplayOrientation orientation) {
  const OstrelDisplaySize size = OstrelDisplayOrientedDimensions(image.width(), image.height(), orientation);
  OstrelDisplaySnapshot picture;
  picture.width = size.width;
  picture.height = size.height;
  picture.bytesPerRow = size.width;
  picture.colorSpace = OstrelSnapshotColorSpace::CalibratedWhite;
  picture.bytes.resize(size.width * size.height);
  return picture;
}

}  // namespace

bool canvasImageIsUsable(const OstrelDecodedImage* image) {
  if (image == nullptr || image->width() == 0 || image->height() == 0) return false;
  constexpr std::size_t kMaximum = std::numeric_limits<std::size_t>::max();
  if (image->width() > kMaximum / image->height()) return false;
  const std::size_t pixels = image->width() * image->height();
  return pixels <= kMaximum / 2 && image->pixelData().size() == pixels * 2;
}

std::optional<OstrelDisplaySnapshot> renderDisplayBitmap(const CanvasRenderRequest& request,
                                                         std::optional<std::span<const float>> filteredSamples,
                                                         const OstrelCancellationPoll& isCancelled) {
  if (display::cancellationRequested(isCancelled) || !canvasImageIsUsable(request.image.get())) return std::nullopt;
  if (!std::isfinite(request.windowCenter) || !std::isfinite(request.windowWidth)) return std::nullopt;
  if (!buffersMatchImage(request, filteredSamples)) return std::nullopt;

  OstrelDisplayToneCurve curve;
  if (!OstrelMakeDisplayToneCurve(&request.toneCurveKnots, &curve)) return std::nullopt;

  const OstrelDecodedImage& image = *request.image;
  const SampleToByte mapping(request.windowCenter, request.windowWidth, request.inverted, curve);
  const std::uint8_t* mask = request.maskCodes ? request.maskCodes->data() : nullptr;
  try {
    OstrelDisplaySnapshot picture = allocatePicture(image, request.orientation);
    bool complete = false;
    if (filteredSamples) {
      const float* samples = filteredSamples->data();
      complete = fillPicture(image, request.orientation, mask, isCancelled, &picture,
                             [&](std::size_t i) { return mapping.byteFor(static_cast<double>(samples[i])); });
    } else if (request.calibratedPixels) {
      const std::vector<std::uint8_t> table = mapping.lookupTable();
      const std::uint8_t* bytes = request.calibratedPixels->data();
      complete = fillPicture(image, request.orientation, mask, isCancelled, &picture, [&](std::size_t i) {
        return table[static_cast<std::size_t>(bytes[2 * i]) | static_cast<std::size_t>(bytes[2 * i + 1]) << 8];
      });
    } else {
      const std::vector<std::uint8_t> table = mapping.lookupTable();
      const std::uint16_t* samples = image.samples().data();
      complete = fillPicture(image, request.orientation, mask, isCancelled, &picture,
                             [&](std::size_t i) { return table[samples[i]]; });
    }
    if (!complete) return std::nullopt;
    return picture;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace ostrel::studio
