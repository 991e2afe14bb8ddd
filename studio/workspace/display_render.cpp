#include "studio/workspace/display_render.h"

#include "imaging/calibration/calibration_profile.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/display/cancellation_poll.h"
#include "imaging/display/orientation.h"
#include "imaging/display/tone_curve.h"
#include "imaging/payload/decoded_image.h"

#include <algorithm>
#include <array>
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

 private:
  bool inverted_;
  const OstrelDisplayToneCurve& curve_;
  double low_ = 0.0;
  double scale_ = 1.0;
};

// The byte of each 16-bit sample value, worked out the first time the value
// is met: an image holds far fewer distinct values than 65,536, and the tone
// curve is the costly part of the mapping.
class SampleLookup {
 public:
  explicit SampleLookup(const SampleToByte& mapping) : mapping_(mapping), table_(kSampleValues, kUnknown) {}

  std::uint8_t operator()(std::uint16_t value) {
    std::uint16_t byte = table_[value];
    if (byte == kUnknown) [[unlikely]] {
      byte = mapping_.byteFor(static_cast<double>(value));
      table_[value] = byte;
    }
    return static_cast<std::uint8_t>(byte);
  }

 private:
  static constexpr std::uint16_t kUnknown = 0xffff;  // above every byte

  const SampleToByte& mapping_;
  std::vector<std::uint16_t> table_;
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

// Fills the display rows from `byteAt(source index)` one after the other,
// blacking out cut corners; false when cancelled before a row or the mapping
// refuses.
template <class ByteAt>
bool fillRows(const OstrelDecodedImage& image, OstrelDisplayOrientation orientation, const std::uint8_t* mask,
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

// Display rows taken together when the picture is turned a quarter: each row
// then walks down a source column, a cache line per pixel, and neighbouring
// rows walk the neighbouring columns, so a band of rows filled column by
// column reads each source line once.
constexpr std::size_t kTurnedBandRows = 16;

// As fillRows for an odd number of quarter turns. Every row's cancellation is
// asked when its band starts.
template <class ByteAt>
bool fillTurnedBands(const OstrelDecodedImage& image, OstrelDisplayOrientation orientation, const std::uint8_t* mask,
                     const OstrelCancellationPoll& isCancelled, OstrelDisplaySnapshot* picture, const ByteAt& byteAt) {
  std::array<RowWalk, kTurnedBandRows> walks;
  std::array<std::uint8_t*, kTurnedBandRows> outs{};
  for (std::size_t bandStart = 0; bandStart < picture->height; bandStart += kTurnedBandRows) {
    const std::size_t rows = std::min(kTurnedBandRows, picture->height - bandStart);
    for (std::size_t r = 0; r < rows; ++r) {
      if (display::cancellationRequested(isCancelled)) return false;
      if (!walkForRow(image, orientation, picture->width, bandStart + r, &walks[r])) return false;
      outs[r] = picture->bytes.data() + (bandStart + r) * picture->bytesPerRow;
    }
    for (std::size_t column = 0; column < picture->width; ++column) {
      const auto offset = static_cast<std::ptrdiff_t>(column);
      for (std::size_t r = 0; r < rows; ++r) {
        const auto i = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(walks[r].first) + offset * walks[r].step);
        outs[r][column] = mask != nullptr && mask[i] == kCutCornerClass ? 0 : byteAt(i);
      }
    }
  }
  return true;
}

template <class ByteAt>
bool fillPicture(const OstrelDecodedImage& image, OstrelDisplayOrientation orientation, const std::uint8_t* mask,
                 const OstrelCancellationPoll& isCancelled, OstrelDisplaySnapshot* picture, const ByteAt& byteAt) {
  if (orientation.clockwiseQuarterTurns % 2 == 1) {
    return fillTurnedBands(image, orientation, mask, isCancelled, picture, byteAt);
  }
  return fillRows(image, orientation, mask, isCancelled, picture, byteAt);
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
      SampleLookup lookup(mapping);
      const std::uint8_t* bytes = request.calibratedPixels->data();
      complete = fillPicture(image, request.orientation, mask, isCancelled, &picture, [&](std::size_t i) {
        return lookup(static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
      });
    } else {
      SampleLookup lookup(mapping);
      const std::uint16_t* samples = image.samples().data();
      complete = fillPicture(image, request.orientation, mask, isCancelled, &picture,
                             [&](std::size_t i) { return lookup(samples[i]); });
    }
    if (!complete) return std::nullopt;
    return picture;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace ostrel::studio
