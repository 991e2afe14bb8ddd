/*
 * Renders rasters through renderDisplayBitmap and checks the resulting bytes, either against
 * tables worked out by hand or against definedPicture, a slow reference that computes each pixel
 * on its own. A value is taken from raw, calibrated or filtered samples, then goes through the
 * window, the tone curve with inversion, and the mask, and lands where the flips and turns put it.
 * Further tests cover the inputs that must give no picture and how often the cancellation poll is
 * asked.
 */
#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/display/cancellation_poll.h"
#include "imaging/display/orientation.h"
#include "imaging/display/tone_curve.h"
#include "imaging/payload/decoded_image.h"
#include "studio/workspace/display_render.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace ostrel::studio {
namespace {

std::shared_ptr<const OstrelDecodedImage> image(std::size_t width, std::size_t height,
                                                std::vector<std::uint16_t> samples) {
  return std::make_shared<const OstrelDecodedImage>(width, height, std::move(samples));
}

// Writes two bytes per sample, low byte first, so sample i sits at 2i and 2i + 1, where
// definedPicture reads it back. For example 40000 (0x9C40) becomes 0x40, 0x9C.
SharedBytes littleEndian(const std::vector<std::uint16_t>& samples) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  for (const std::uint16_t sample : samples) {
    bytes->push_back(static_cast<std::uint8_t>(sample & 0xff));
    bytes->push_back(static_cast<std::uint8_t>(sample >> 8));
  }
  return bytes;
}

SharedBytes bytes(std::vector<std::uint8_t> values) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(values));
}

// A window that maps a sample to itself: low 0, one byte per sample unit.
CanvasRenderRequest identityWindow(std::shared_ptr<const OstrelDecodedImage> shown) {
  CanvasRenderRequest request;
  request.image = std::move(shown);
  // The low edge is 127.5 - 255 / 2 = 0 and the scale 255 / 255 = 1, so samples 0 to 255 keep
  // their value and larger ones saturate at 255.
  request.windowCenter = 127.5;
  request.windowWidth = 255.0;
  return request;
}

std::vector<std::uint8_t> render(const CanvasRenderRequest& request,
                                 std::optional<std::span<const float>> filtered = std::nullopt) {
  const std::optional<OstrelDisplaySnapshot> picture = renderDisplayBitmap(request, filtered, {});
  // A missing picture is recorded as a failure and given back as no bytes, so the caller's
  // comparison goes on without reading an empty optional.
  if (!picture) {
    ADD_FAILURE() << "no picture";
    return {};
  }
  return picture->bytes;
}

// Knots whose middle knot maps 0.5 to itself and 0.25 to 0.2: not the identity.
Json middleKeepingCurve() { return Json::array({0.0, 0.0, 0.25, 0.2, 0.5, 0.5, 0.75, 0.9, 1.0, 1.0}); }

// The picture as the rendering rules define it, pixel by pixel: every display
// pixel mapped to its source separately, the curve evaluated for every
// pixel, halves rounded to even by the default rounding mode.
std::vector<std::uint8_t> definedPicture(const CanvasRenderRequest& request, const std::vector<float>* filtered) {
  const OstrelDecodedImage& source = *request.image;
  const OstrelDisplaySize size = OstrelDisplayOrientedDimensions(source.width(), source.height(), request.orientation);
  OstrelDisplayToneCurve curve;
  EXPECT_TRUE(OstrelMakeDisplayToneCurve(&request.toneCurveKnots, &curve));
  // Widths below 1, negative ones included, count as 1, which also keeps the division for the
  // scale away from zero. Centre 100.5 with width 0.25 gives low 100 and scale 255, so 100 maps to
  // 0 and 101 to 255.
  const double w = std::max(request.windowWidth, 1.0);
  const double low = request.windowCenter - w / 2.0;
  const double scale = 255.0 / w;
  // nearbyint follows the current rounding mode, so the expected bytes hold only while ties go to
  // even: 126.5 to 126 and 127.5 to 128.
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  std::vector<std::uint8_t> picture;
  for (std::size_t y = 0; y < size.height; ++y) {
    for (std::size_t x = 0; x < size.width; ++x) {
      std::size_t sx = 0;
      std::size_t sy = 0;
      EXPECT_TRUE(OstrelDisplayDisplayToSource(source.width(), source.height(), request.orientation, x, y, &sx, &sy));
      // The row-major source index serves the raw, calibrated, filtered and mask data alike; they
      // are all stored unturned, and only the order of reading follows the orientation.
      const std::size_t i = sy * source.width() + sx;
      double v = source.samples()[i];
      if (request.calibratedPixels)
        v = (*request.calibratedPixels)[2 * i] | (*request.calibratedPixels)[2 * i + 1] << 8;
      // Assigned last so that filtered samples win over calibrated pixels, which in turn win over
      // the raw ones.
      if (filtered != nullptr) v = (*filtered)[i];
      // Clamping comes before the curve, so the curve is only asked about positions from 0 to 1.
      double t = std::min(std::max((v - low) * scale, 0.0), 255.0);
      std::uint8_t byte = 0;
      if (curve.nonIdentity) {
        byte = static_cast<std::uint8_t>(std::nearbyint(OstrelEvaluateDisplayTone(&curve, t / 255.0) * 255.0));
        // With a curve the rounded byte is complemented, without one the value is inverted before
        // rounding, and the two differ on ties. 127.5 kept by a curve rounds to 128 and inverts to
        // 127, while the plain path inverts 127.5 to 127.5 and rounds to 128.
        if (request.inverted) byte = static_cast<std::uint8_t>(255 - byte);
      } else {
        if (request.inverted) t = 255.0 - t;
        byte = static_cast<std::uint8_t>(std::nearbyint(t));
      }
      // Applied after inversion, so a masked pixel stays black instead of turning white.
      if (request.maskCodes && (*request.maskCodes)[i] == 4) byte = 0;
      picture.push_back(byte);
    }
  }
  return picture;
}

TEST(DisplayRender, EachOrientationShowsTheSourceWhereItsFlipsAndTurnsPutIt) {
  // 10 20 30
  // 40 50 60
  const auto source = image(3, 2, {10, 20, 30, 40, 50, 60});
  struct Row {
    bool horizontal;
    bool vertical;
    unsigned turns;
    std::size_t width;
    std::vector<std::uint8_t> picture;
  };
  // Flips apply before the clockwise turns. A horizontal flip gives 30 20 10 over 60 50 40, and
  // one turn then makes the rows 60 30, 50 20 and 40 10; turning first would give 10 40, 20 50 and
  // 30 60.
  const Row rows[] = {
      {false, false, 0, 3, {10, 20, 30, 40, 50, 60}}, {false, false, 1, 2, {40, 10, 50, 20, 60, 30}},
      {false, false, 2, 3, {60, 50, 40, 30, 20, 10}}, {false, false, 3, 2, {30, 60, 20, 50, 10, 40}},
      {true, false, 0, 3, {30, 20, 10, 60, 50, 40}},  {true, false, 1, 2, {60, 30, 50, 20, 40, 10}},
      {true, false, 2, 3, {40, 50, 60, 10, 20, 30}},  {true, false, 3, 2, {10, 40, 20, 50, 30, 60}},
      {false, true, 0, 3, {40, 50, 60, 10, 20, 30}},  {false, true, 1, 2, {10, 40, 20, 50, 30, 60}},
      {true, true, 0, 3, {60, 50, 40, 30, 20, 10}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "h " << row.horizontal << " v " << row.vertical << " turns " << row.turns);
    CanvasRenderRequest request = identityWindow(source);
    request.orientation = OstrelDisplayOrientationMake(row.horizontal, row.vertical, row.turns);
    const std::optional<OstrelDisplaySnapshot> picture = renderDisplayBitmap(request, std::nullopt, {});
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, row.width);
    // Each orientation keeps the six pixels, so the height follows from the width: 2 for unturned
    // pictures and 3 for those turned once or three times.
    EXPECT_EQ(picture->height, 6 / row.width);
    EXPECT_EQ(picture->bytesPerRow, row.width);
    EXPECT_EQ(picture->bytes, row.picture);
  }
}

TEST(DisplayRender, PicturesHaveTheSnapshotFormThatDeliveryAccepts) {
  // A full-size calibrated raster turned once: 1350 wide, 950 high, rows of
  // 1350 bytes, the cut corner black even when inverted.
  const std::size_t width = OstrelDecodedImage::kWidth;
  const std::size_t height = OstrelDecodedImage::kHeight;
  CanvasRenderRequest request;
  request.image = image(width, height, std::vector<std::uint16_t>(width * height, 0));
  // All samples are zero, so inversion makes the unmasked pixels 255 and the single masked one
  // stands out as 0.
  request.calibratedPixels = littleEndian(std::vector<std::uint16_t>(width * height, 0));
  std::vector<std::uint8_t> mask(width * height, 0);
  mask[0] = 4;  // source top-left: displayed top-right after one clockwise turn
  request.maskCodes = bytes(std::move(mask));
  request.inverted = true;
  request.orientation = OstrelDisplayOrientationMake(false, false, 1);

  const std::optional<OstrelDisplaySnapshot> picture = renderDisplayBitmap(request, std::nullopt, {});
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 1350u);
  EXPECT_EQ(picture->height, 950u);
  EXPECT_EQ(picture->bytesPerRow, 1350u);
  EXPECT_EQ(picture->bytes.size(), 1350u * 950u);
  EXPECT_EQ(picture->colorSpace, OstrelSnapshotColorSpace::CalibratedWhite);
  // The snapshot is judged against the source's width and height, not the swapped ones of the
  // turned picture.
  EXPECT_TRUE(OstrelDisplaySnapshotIsAcceptable(*picture, width, height));
  // Index 1349 is the last byte of the first row, where the source's top-left pixel lands. Index
  // 1350 must already be the first pixel of the second row, which shows that rows carry no
  // padding.
  EXPECT_EQ(picture->bytes[1349], 0);
  EXPECT_EQ(picture->bytes[0], 255);
  EXPECT_EQ(picture->bytes[1350], 255);
}

// One sample through one set of display settings.
struct Mapping {
  const char* what;
  double sample;
  double center;
  double width;
  // An empty array stands for no curve.
  Json knots;
  bool inverted;
  int byte;
};

TEST(DisplayRender, WindowToneCurveAndInversionMapEachSampleToItsByte) {
  // A curve on the diagonal must take the path without a curve. The inverted tie shows which path
  // ran: it gives 128 there, while complementing a rounded byte would give 127.
  const Json identityKnots = Json::array({0.0, 0.0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1.0, 1.0});
  // With centre 0 and width 2 the low edge is -1 and the scale 127.5, so sample 0 falls exactly on
  // the tie 127.5. The full window scales by 255 / 4095, which takes 1000 to 62.27. Sample 63.75
  // sits at 0.25 of its window, which the curve lowers to 0.2, and 0.2 * 255 = 51.
  const Mapping rows[] = {
      {"full window, black rail", 0, 2047.5, 4095, Json::array(), false, 0},
      {"full window, white rail", 4095, 2047.5, 4095, Json::array(), false, 255},
      {"full window inverted, black rail", 0, 2047.5, 4095, Json::array(), true, 255},
      {"full window inverted, white rail", 4095, 2047.5, 4095, Json::array(), true, 0},
      {"full window, 1000 is 62.27", 1000, 2047.5, 4095, Json::array(), false, 62},
      {"full window inverted, 1000 is 192.73", 1000, 2047.5, 4095, Json::array(), true, 193},
      {"below the window saturates", 100, 2000, 200, Json::array(), false, 0},
      {"above the window saturates", 4000, 2000, 200, Json::array(), false, 255},
      {"width 0.25 acts as 1: centre - 0.5", 100, 100.5, 0.25, Json::array(), false, 0},
      {"width 0.25 acts as 1: centre + 0.5", 101, 100.5, 0.25, Json::array(), false, 255},
      {"negative width acts as 1", 101, 100.5, -30, Json::array(), false, 255},
      {"127.5 goes to the even 128", 0, 0, 2, Json::array(), false, 128},
      {"127.5 inverted is 127.5 again", 0, 0, 2, Json::array(), true, 128},
      {"127.5 through a curve keeping it", 0, 0, 2, middleKeepingCurve(), false, 128},
      {"the curve's byte is complemented", 0, 0, 2, middleKeepingCurve(), true, 127},
      {"knots on the diagonal are the identity", 0, 0, 2, identityKnots, true, 128},
      {"curve at its knot 0.25 -> 0.2", 63.75, 127.5, 255, middleKeepingCurve(), false, 51},
      {"curve at its knot, inverted", 63.75, 127.5, 255, middleKeepingCurve(), true, 204},
      {"126.5 goes to the even 126", 126.5, 127.5, 255, Json::array(), false, 126},
  };
  for (const Mapping& row : rows) {
    SCOPED_TRACE(row.what);
    CanvasRenderRequest request;
    request.windowCenter = row.center;
    request.windowWidth = row.width;
    request.toneCurveKnots = row.knots;
    request.inverted = row.inverted;
    // Integral samples go through the stored raw samples, fractional ones
    // through filtered samples: the two ways a value reaches the window.
    if (row.sample == std::floor(row.sample)) {
      request.image = image(1, 1, {static_cast<std::uint16_t>(row.sample)});
      EXPECT_EQ(render(request), std::vector<std::uint8_t>{static_cast<std::uint8_t>(row.byte)});
    }
    // The stored sample is 0 here, so a nonzero expectation can only be met through the filtered
    // value.
    request.image = image(1, 1, {0});
    // The fractional samples 63.75 and 126.5 are exact in float, so the narrowing does not move
    // them off their knot or tie.
    const std::vector<float> filtered{static_cast<float>(row.sample)};
    EXPECT_EQ(render(request, filtered), std::vector<std::uint8_t>{static_cast<std::uint8_t>(row.byte)});
  }
}

TEST(DisplayRender, CalibratedPixelsUseEverySixteenBitValueAndTheMaskBlacksOutCutCorners) {
  // Rails 0 and 65535, a value far above 12 bits and one inside the window;
  // mask classes 0 and 1 show the pixel, 4 blacks it out whatever the inversion.
  CanvasRenderRequest request;
  request.image = image(3, 2, {4095, 4095, 4095, 4095, 4095, 4095});  // ignored: calibrated pixels win
  request.calibratedPixels = littleEndian({0, 65535, 40000, 40001, 65535, 0});
  request.maskCodes = bytes({0, 1, 0, 1, 4, 4});
  // The low edge is 39999.5 and the scale 127.5, so 40000 becomes 63.75 and rounds to 64, and
  // 40001 becomes 191.25 and rounds to 191. Inverted, the two swap to 191 and 64.
  request.windowCenter = 40000.5;
  request.windowWidth = 2;
  EXPECT_EQ(render(request), (std::vector<std::uint8_t>{0, 255, 64, 191, 0, 0}));
  request.inverted = true;
  EXPECT_EQ(render(request), (std::vector<std::uint8_t>{255, 0, 191, 64, 0, 0}));

  // Filtered samples replace the stored ones; the mask still applies.
  const std::vector<float> filtered{40000.5f, 40000.5f, 40000.5f, 40000.5f, 40000.5f, 40000.5f};
  // The request is still inverted, but 40000.5 is the middle of the window: 127.5 inverts to
  // itself and rounds to 128.
  EXPECT_EQ(render(request, filtered), (std::vector<std::uint8_t>{128, 128, 128, 128, 0, 0}));
}

TEST(DisplayRender, RefusesUnusableInputsAndSettings) {
  const auto source = image(3, 2, {1, 2, 3, 4, 5, 6});
  const std::vector<std::uint16_t> six(6, 7);
  const std::vector<float> sixFloats(6, 7.0f);
  const std::vector<float> fiveFloats(5, 7.0f);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();

  // Each row makes one change to a request that would otherwise render, or supplies filtered
  // samples of the wrong length through a pointer it does not own.
  struct Row {
    const char* what;
    std::function<void(CanvasRenderRequest&)> change;
    const std::vector<float>* filtered = nullptr;
  };
  const Row rows[] = {
      {"no image", [](CanvasRenderRequest& r) { r.image = nullptr; }},
      {"zero width", [](CanvasRenderRequest& r) { r.image = image(0, 2, {}); }},
      {"pixel data one sample short",
       [](CanvasRenderRequest& r) {
         // The image object can be built with five samples for its six pixels, so the refusal has
         // to come from the renderer.
         r.image = image(3, 2, {1, 2, 3, 4, 5});
       }},
      {"centre NaN", [&](CanvasRenderRequest& r) { r.windowCenter = nan; }},
      {"centre infinite", [&](CanvasRenderRequest& r) { r.windowCenter = infinity; }},
      {"width NaN", [&](CanvasRenderRequest& r) { r.windowWidth = nan; }},
      {"width infinite", [&](CanvasRenderRequest& r) { r.windowWidth = -infinity; }},
      {"calibrated pixels one byte short",
       [&](CanvasRenderRequest& r) {
         // Works on a copy cut from twelve bytes to eleven. The mask set below has the right
         // length, which leaves the pixel data as the only fault.
         auto pixels = std::make_shared<std::vector<std::uint8_t>>(*littleEndian(six));
         pixels->pop_back();
         r.calibratedPixels = pixels;
         r.maskCodes = bytes(std::vector<std::uint8_t>(6, 0));
       }},
      {"mask one byte long",
       [&](CanvasRenderRequest& r) {
         // Valid calibrated pixels are needed here, or the row would be refused for having a mask
         // without them and the mask's length would go untested.
         r.calibratedPixels = littleEndian(six);
         r.maskCodes = bytes(std::vector<std::uint8_t>(7, 0));
       }},
      {"mask without calibrated pixels",
       [&](CanvasRenderRequest& r) { r.maskCodes = bytes(std::vector<std::uint8_t>(6, 0)); }},
      {"filtered samples one short", [](CanvasRenderRequest&) {}, &fiveFloats},
      {"knots not an array", [](CanvasRenderRequest& r) { r.toneCurveKnots = Json("curve"); }},
      {"knots [-1]", [](CanvasRenderRequest& r) { r.toneCurveKnots = Json::array({-1}); }},
      {"four knot entries",
       [](CanvasRenderRequest& r) {
         r.toneCurveKnots = Json::array({0.0, 0.0, 1.0, 1.0});
       }},
      {"knots not increasing",
       [](CanvasRenderRequest& r) {
         // The third knot's x of 0.4 lies behind the second's 0.5.
         r.toneCurveKnots = Json::array({0.0, 0.0, 0.5, 0.5, 0.4, 0.6, 0.75, 0.75, 1.0, 1.0});
       }},
      {"knots not ending at (1, 1)",
       [](CanvasRenderRequest& r) {
         r.toneCurveKnots = Json::array({0.0, 0.0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1.0, 0.9});
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh request for each row keeps one row's fault from hiding whether the next is refused
    // on its own account.
    CanvasRenderRequest request = identityWindow(source);
    row.change(request);
    std::optional<std::span<const float>> filtered;
    // The span is set only for rows that bring samples, since absent filtered samples are valid
    // while a span of the wrong length is not.
    if (row.filtered != nullptr) filtered = *row.filtered;
    EXPECT_FALSE(renderDisplayBitmap(request, filtered, {}));
  }

  // The same inputs without the fault render.
  CanvasRenderRequest request = identityWindow(source);
  // Calibrated pixels, mask and filtered samples are all present with matching sizes, so the
  // combination itself is shown to be accepted.
  request.calibratedPixels = littleEndian(six);
  request.maskCodes = bytes(std::vector<std::uint8_t>(6, 0));
  EXPECT_TRUE(renderDisplayBitmap(request, std::span<const float>(sixFloats), {}));
}

TEST(DisplayRender, CancellationBeforeAnyDisplayRowGivesNothing) {
  // A poll that first says "cancelled" at its k-th question stops the render
  // whenever k falls before the end: at the start or before any row. Turned
  // once, the 20 x 2 source is displayed in twenty rows, more than a turned
  // picture fills at once.
  const std::size_t displayRows = 20;
  std::vector<std::uint16_t> samples(40);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(i);
  for (const unsigned turns : {0u, 1u}) {
    // The source is 2 x 20 unturned and 20 x 2 turned, so both cases show twenty rows and the same
    // counts apply.
    CanvasRenderRequest request = identityWindow(turns == 0 ? image(2, 20, samples) : image(20, 2, samples));
    request.orientation = OstrelDisplayOrientationMake(false, false, turns);
    // k = 0 cancels at the question asked on entry and k = 20 at the one before the last row.
    for (std::size_t k = 0; k <= displayRows; ++k) {
      SCOPED_TRACE(::testing::Message() << "turns " << turns << " k " << k);
      std::size_t asked = 0;
      // The first k questions get false and the next gets true. With k = 3 the fourth question
      // cancels and asked ends at 4; a higher count would mean the render went on asking after
      // being cancelled.
      const OstrelCancellationPoll cancelAfterK = [&] { return asked++ >= k; };
      EXPECT_FALSE(renderDisplayBitmap(request, std::nullopt, cancelAfterK));
      EXPECT_EQ(asked, k + 1) << "stops at the first cancelled answer";
    }
    std::size_t asked = 0;
    const OstrelCancellationPoll never = [&] { return ++asked, false; };
    EXPECT_TRUE(renderDisplayBitmap(request, std::nullopt, never));
    // One question on entry and one before each of the twenty rows make 21, even when a turned
    // picture fills several rows at once.
    EXPECT_EQ(asked, displayRows + 1);
  }
}

// Checks every flip and turn of a width x height raster of random samples
// against the definition: raw, filtered and calibrated with a mask.
void expectEveryOrientationAsDefined(std::size_t width, std::size_t height) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> anySample(0, 65535);
  std::vector<std::uint16_t> samples(width * height);
  for (std::uint16_t& sample : samples) sample = static_cast<std::uint16_t>(anySample(random));
  std::vector<float> filtered(width * height);
  // Gives values from 0.5 to 4096.4375 in steps of 1/16, which float holds exactly. They suit the
  // 0 to 4095 window used for the filtered pass and include fractions that raw samples cannot
  // have.
  for (std::size_t i = 0; i < filtered.size(); ++i) filtered[i] = static_cast<float>(samples[i]) / 16.0f + 0.5f;
  std::vector<std::uint8_t> mask(width * height);
  // Every third pixel is blacked out and the rest carry class 0 or 1, both of which must show the
  // pixel.
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = i % 3 == 0 ? 4 : static_cast<std::uint8_t>(i % 2);

  // Bit 0 is the horizontal flip, bit 1 the vertical flip and the two bits above them the turns,
  // so code 6 is a vertical flip with one turn.
  for (unsigned code = 0; code < 16; ++code) {
    const OstrelDisplayOrientation orientation =
        OstrelDisplayOrientationMake((code & 1) != 0, (code & 2) != 0, code >> 2);
    SCOPED_TRACE(code);
    CanvasRenderRequest raw;
    raw.image = image(width, height, samples);
    // This window runs from 5000.25 to 55000.25, so random samples fall below, inside and above
    // it.
    raw.windowCenter = 30000.25;
    raw.windowWidth = 50000;
    raw.toneCurveKnots = middleKeepingCurve();
    raw.inverted = code % 3 == 0;
    raw.orientation = orientation;
    EXPECT_EQ(render(raw), definedPicture(raw, nullptr));
    raw.windowCenter = 2047.5;
    raw.windowWidth = 4095;
    EXPECT_EQ(render(raw, filtered), definedPicture(raw, &filtered));

    // The copy keeps the orientation, the inversion and the 0 to 4095 window set for the filtered
    // pass.
    CanvasRenderRequest calibrated = raw;
    // The raw samples are all zero, so reading them instead of the calibrated pixels would show up
    // as a mismatch.
    calibrated.image = image(width, height, std::vector<std::uint16_t>(width * height, 0));
    calibrated.calibratedPixels = littleEndian(samples);
    calibrated.maskCodes = bytes(mask);
    // Dropping the curve sends this pass through the path that inverts before rounding, which the
    // two passes above do not take.
    calibrated.toneCurveKnots = Json::array();
    EXPECT_EQ(render(calibrated), definedPicture(calibrated, nullptr));
  }
}

TEST(DisplayRender, MatchesThePixelByPixelDefinitionForEveryOrientationAndSampleKind) {
  // 7 x 5 keeps rows and columns distinguishable under every flip and turn;
  // 37 x 23 turned has more rows than are filled at once, and a remainder.
  expectEveryOrientationAsDefined(7, 5);
  expectEveryOrientationAsDefined(37, 23);
}

TEST(DisplayRender, EveryStoredValueMatchesThePixelByPixelDefinition) {
  // 256 x 256 pixels hold each 16-bit value once, raw and calibrated, through
  // windows that are narrow, wide, off-centre and fractional.
  std::vector<std::uint16_t> every(65536);
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::uint16_t>(i);
  const auto raw = image(256, 256, every);
  const auto calibratedImage = image(256, 256, std::vector<std::uint16_t>(every.size(), 0));
  const SharedBytes calibratedPixels = littleEndian(every);

  struct Window {
    double center;
    double width;
  };
  // Width 0.5 acts as 1. The window {-5000, 20000} starts at -15000, so sample 0 already maps to
  // 191.25. In {60000, 1e9} the samples all lie close to 127.5, so small errors in the arithmetic
  // would change bytes. {3e5, 10} lies above the 16-bit range, so each sample saturates at the low
  // end.
  const Window windows[] = {{2047.5, 4095}, {1000.3, 0.5}, {-5000, 20000}, {60000, 1e9}, {30000.5, 1}, {3e5, 10}};
  for (const Window& window : windows) {
    for (const bool withCurve : {false, true}) {
      for (const bool inverted : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << window.center << "/" << window.width << " curve " << withCurve << " inverted " << inverted);
        CanvasRenderRequest request;
        request.image = raw;
        request.windowCenter = window.center;
        request.windowWidth = window.width;
        request.inverted = inverted;
        if (withCurve) request.toneCurveKnots = middleKeepingCurve();
        EXPECT_EQ(render(request), definedPicture(request, nullptr));
        // Only the source of the samples changes, so the same window, curve and inversion are
        // checked again through the calibrated path.
        request.image = calibratedImage;
        request.calibratedPixels = calibratedPixels;
        EXPECT_EQ(render(request), definedPicture(request, nullptr));
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::studio
