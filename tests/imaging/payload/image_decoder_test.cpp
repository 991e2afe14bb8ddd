/*
 * Checks the payload decoder against payloads made by the synthetic encoder. Code values per row
 * are encoded into row records, the records are assembled into a payload, and the decoded samples
 * are compared with a separate reconstruction or with values worked out by hand. Fault tests alter
 * the records after encoding, which yields rows the decoder must refuse with a given code and bit
 * position. Many expected positions rest on the all-zero first row, whose layout is asserted
 * before use. Other tests cover the growth of adaptive blocks and the padding limit.
 */
#include "imaging/payload/image_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging/payload/payload_code_tables.h"
#include "synthetic/payload/payload_encoder.h"
#include "synthetic/payload/phantoms.h"

namespace ostrel {
namespace {

using fixtures::EncodedRowRecord;
using fixtures::PayloadRowCodes;

constexpr std::size_t kWidth = 950;
constexpr std::size_t kHeight = 1350;

// With all codes zero nothing departs from the prediction, so the whole image decodes to the seed
// value. Tests then change single codes and see their effect alone.
std::vector<PayloadRowCodes> constantRows(std::uint16_t seed) {
  std::vector<PayloadRowCodes> rows(kHeight);
  for (PayloadRowCodes& row : rows) {
    row.seed = seed;
    row.codes.assign(kWidth, 0);
  }
  return rows;
}

// A failed encoding is recorded and gives an empty list, so callers that index the records should
// check the size first.
std::vector<EncodedRowRecord> recordsFor(const std::vector<PayloadRowCodes>& rows) {
  Error error;
  std::optional<std::vector<EncodedRowRecord>> records = fixtures::encodeRowRecords(rows, &error);
  EXPECT_TRUE(records.has_value()) << error.debugString();
  return records.value_or(std::vector<EncodedRowRecord>{});
}

std::shared_ptr<const OstrelDecodedImage> decode(const std::vector<std::uint8_t>& payload, Error* error) {
  return OstrelImageDecoder::decodePayload(payload, error);
}

// Returns an empty vector when decoding fails, so a comparison with a full raster fails without a
// null image being read.
std::vector<std::uint16_t> decodedSamples(const std::vector<std::uint8_t>& payload) {
  Error error;
  std::shared_ptr<const OstrelDecodedImage> image = decode(payload, &error);
  EXPECT_NE(image, nullptr) << error.debugString();
  if (image == nullptr) return {};
  EXPECT_EQ(image->width(), kWidth);
  EXPECT_EQ(image->height(), kHeight);
  // 950 x 1350 samples of two bytes each.
  EXPECT_EQ(image->pixelData().size(), 2'565'000u);
  return {image->samples().begin(), image->samples().end()};
}

// Code values that move every context through every parameter: each row has
// its own scale (0 to 12 bits), and about one value in forty is drawn from
// the whole 12-bit range, which escapes under every parameter but the largest
// ones.
std::vector<PayloadRowCodes> variedRows() {
  // The fixed seed makes the rows repeatable. The standard defines the engine's output sequence,
  // and taking remainders avoids library distributions, whose results may differ between
  // platforms. Adding or reordering a draw changes all later values.
  std::mt19937 engine(20261216);
  std::vector<PayloadRowCodes> rows(kHeight);
  for (std::size_t r = 0; r < kHeight; ++r) {
    rows[r].seed = static_cast<std::uint16_t>(engine() % 4096);
    rows[r].temperatureCode = static_cast<std::uint16_t>(100 + r % 7);
    rows[r].codes.resize(kWidth);
    for (std::size_t j = 0; j < kWidth; ++j) {
      // The scale also moves on by one every 100 columns: row 0 runs from 0 to 9, and row 1 starts
      // at 7. Scale 0 yields only the value 0, scale 12 the full range.
      const unsigned scale = static_cast<unsigned>((r * 7 + j / 100) % 13);
      auto value = static_cast<std::uint32_t>(engine() % (1u << scale));
      if (engine() % 40 == 0) value = static_cast<std::uint32_t>(engine() % 4096);
      // Comes after the other draws so that the largest code value replaces whatever they gave.
      if (engine() % 500 == 0) value = 4095;
      rows[r].codes[j] = static_cast<std::uint16_t>(value);
    }
  }
  // Every context starts with parameter 11, which later statistics rarely
  // pick again: escape under it at once.
  rows[0].codes[0] = 3000;
  return rows;
}

TEST(ImageDecoder, ExactCodeValuesRoundTripBitForBit) {
  const std::vector<PayloadRowCodes> rows = variedRows();
  const std::vector<EncodedRowRecord> records = recordsFor(rows);
  ASSERT_EQ(records.size(), kHeight);

  // The fixture really exercises what it is meant to: an escape under every
  // parameter.
  std::vector<bool> escaped(12, false);
  // Uses the parameter the encoder recorded for each value: a code at or above that parameter's
  // threshold is written as an escape. Without this check a change to the rows could leave some
  // escape untested while the round trip still passed.
  for (std::size_t r = 0; r < kHeight; ++r) {
    for (std::size_t j = 0; j < kWidth; ++j) {
      const unsigned k = records[r].parameters[j];
      if (rows[r].codes[j] >= fixtures::codeParameter(k).threshold) escaped[k] = true;
    }
  }
  for (unsigned k = 0; k < 12; ++k) EXPECT_TRUE(escaped[k]) << "no escape under parameter " << k;

  const std::vector<std::uint8_t> payload = fixtures::assemblePayload(records);
  // The expected pixels are computed from the code values directly, without going through the bit
  // stream.
  EXPECT_EQ(decodedSamples(payload), fixtures::reconstructPixels(rows));
}

TEST(ImageDecoder, PhantomsRoundTripThroughTheirRepresentableImages) {
  // The images are made by functions, so each full-size raster is built only when its turn comes.
  const struct {
    const char* name;
    std::function<std::vector<std::uint16_t>()> make;
  } phantoms[] = {
      {"smooth with noise", [] { return fixtures::smoothPhantomWithNoise(); }},
      {"gradient", [] { return fixtures::gradientPhantom(); }},
      {"dark frame", [] { return fixtures::darkFrame(); }},
      {"full-range steps", [] { return fixtures::fullRangeSteps(); }},
      {"constant 0", [] { return fixtures::constantImage(0); }},
      {"constant 4095", [] { return fixtures::constantImage(4095); }},
  };
  for (const auto& phantom : phantoms) {
    SCOPED_TRACE(phantom.name);
    const std::vector<std::uint16_t> target = phantom.make();
    Error error;
    std::optional<fixtures::RepresentableEncoding> encoding = fixtures::encodePayloadForImage(target, 412, &error);
    ASSERT_TRUE(encoding.has_value()) << error.debugString();
    const std::vector<std::uint16_t> decoded = decodedSamples(encoding->payload);
    // The payload can hold only representable samples, so decoding must match those exactly; the
    // original target is compared with a tolerance below.
    ASSERT_TRUE(decoded == encoding->samples);
    // Nearest representable: never more than half a step of 16 away, except
    // near the ends of the 12-bit range, where the nearer step may not exist.
    for (std::size_t i = 0; i < target.size(); ++i) {
      // With a step of 16, a target of 0 between candidates -1 and 15 has to take 15, since -1 is
      // out of range. From 8 to 4087 a distance of 8 either way stays within 0..4095, so the limit
      // of 8 holds.
      const int limit = target[i] < 8 || target[i] > 4087 ? 15 : 8;
      ASSERT_LE(std::abs(target[i] - decoded[i]), limit) << "sample " << i;
    }
  }
}

TEST(ImageDecoder, ReconstructionOfKeyAndAveragingRows) {
  // Row 0 (a key row) starts at 4090; row 1 averages with it.
  std::vector<PayloadRowCodes> rows = constantRows(4090);
  // Row 1 gets a seed far from row 0, so the average of left and upper neighbour differs clearly
  // from either one.
  rows[1].seed = 100;
  rows[1].codes[1] = 2;  // +16
  rows[1].codes[2] = 3;  // -32
  const std::vector<std::uint16_t> flat = decodedSamples(*fixtures::encodePayload(rows, nullptr));
  EXPECT_EQ(flat[0], 4090);
  EXPECT_EQ(flat[kWidth + 0], 100);
  EXPECT_EQ(flat[kWidth + 1], (100 + 4090) / 2 + 16);   // 2111
  // The average is cut to a whole number before the correction: (2111 + 4090) / 2 gives 3100, and
  // 3100 - 32 = 3068.
  EXPECT_EQ(flat[kWidth + 2], (2111 + 4090) / 2 - 32);  // 3068
  EXPECT_EQ(flat[kWidth + 3], (3068 + 4090) / 2);       // 3579

  struct Change {
    const char* what;
    std::size_t column;
    std::uint16_t code;
    // Gives the change to row 0 before wrapping, so each case can state which columns follow it.
    std::function<int(std::size_t)> expectedShift;  // per column of row 0
  };
  const Change changes[] = {
      // An anchor moves itself and everything after it by one, modulo 4096.
      {"code 1 at anchor 20", 20, 1, [](std::size_t x) { return x >= 20 ? -1 : 0; }},
      // Between anchors: that pixel and the rest of its group by 16; the next
      // anchor does not follow.
      {"code 1 at column 25", 25, 1, [](std::size_t x) { return x >= 25 && x < 30 ? -16 : 0; }},
      {"code 2 at column 21", 21, 2, [](std::size_t x) { return x >= 21 && x < 30 ? 16 : 0; }},
      // v[0] only sets a context and statistics.
      {"code 4095 at v[0]", 0, 4095, [](std::size_t) { return 0; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    std::vector<PayloadRowCodes> changed = constantRows(4090);
    // Row 1 keeps its codes, so only row 0 differs between the cases.
    changed[1] = rows[1];
    changed[0].codes[change.column] = change.code;
    const std::vector<std::uint16_t> samples = decodedSamples(*fixtures::encodePayload(changed, nullptr));
    for (std::size_t x = 0; x < kWidth; ++x) {
      // Starting at 4090 makes a step of +16 wrap: 4106 becomes 10. The added 4096 keeps the
      // result non-negative, because the remainder in C++ takes the sign of the dividend.
      const int expected = ((4090 + change.expectedShift(x)) % 4096 + 4096) % 4096;
      ASSERT_EQ(samples[x], expected) << "column " << x;
    }
    // Row 1 is predicted from row 0, so a change there reaches later rows too. The whole image can
    // equal the unchanged one only where no pixel of row 0 moved.
    if (change.column == 0) {
      EXPECT_TRUE(samples == flat);
    }
  }
}

TEST(ImageDecoder, BlocksGrowEvery1023BlockUpdatesUpTo128Values) {
  payload_code::AdaptiveState state;
  std::vector<std::uint32_t> lengthAfter(8200);
  // Entry n holds the length returned by update n; entry 0 is not filled because counting starts
  // at 1.
  for (std::size_t update = 1; update < lengthAfter.size(); ++update) lengthAfter[update] = state.countBlockUpdate();
  const struct {
    std::size_t updates;
    std::uint32_t length;
  } cases[] = {{1, 1},     {1022, 1},  {1023, 2},   {2045, 2},   {2046, 4},  {3069, 8},
               {6138, 64}, {7160, 64}, {7161, 128}, {8183, 128}, {8184, 128}};
  // The length doubles at each multiple of 1023: 2 at 1023, 4 at 2046, up to 128 at 7 * 1023 =
  // 7161. The eighth multiple, 8184, leaves it at 128.
  for (const auto& c : cases) EXPECT_EQ(lengthAfter[c.updates], c.length) << c.updates;
}

struct FaultCase {
  const char* what;
  // A function rather than the bytes, so each payload is built just before it is decoded.
  std::function<std::vector<std::uint8_t>()> payload;
  int code;
  std::string message;
  int underlyingCode;  // 0: no underlying error
};

// Row 0 of all-zero code values spends 12 bits on v[0] (parameter 11 before
// any statistics) and one bit on each later value: 961 bits, so 31 padding
// bits complete its last word.
std::vector<EncodedRowRecord> zeroRecords() {
  // Encoded once and returned by copy, so a case can alter its records without affecting the next.
  static const std::vector<EncodedRowRecord> records = recordsFor(constantRows(1000));
  return records;
}

// The change is applied after encoding and before assembly, so headers and bits can be made
// inconsistent in ways plain code values would not produce.
std::vector<std::uint8_t> withRecords(const std::function<void(std::vector<EncodedRowRecord>&)>& change) {
  std::vector<EncodedRowRecord> records = zeroRecords();
  change(records);
  return fixtures::assemblePayload(records);
}

std::string badBit(unsigned row, std::size_t bit) {
  return "Row " + std::to_string(row) + " has an invalid compressed codeword or padding at bit " + std::to_string(bit) +
         ".";
}

const std::string kNotComplete = "Native decoding requires exactly 1,350 complete supported image rows.";

TEST(ImageDecoder, ReportsTheFirstFaultWithItsCodeAndPosition) {
  // The bit positions expected below are derived from this length; if the encoding of row 0
  // changed, this would fail first.
  ASSERT_EQ(zeroRecords()[0].codewordEnds.back(), 961u);
  ASSERT_EQ(zeroRecords()[0].parameters[1], 0u);  // unary limit 10, escape width 12

  // The first payload is one byte over 1350 records of 2628 bytes, that is 12 bytes before the
  // words and at most 654 words. The size is judged before any content. Three later cases share
  // one message, and only the underlying code separates a missing byte, a bad header and a surplus
  // byte.
  const FaultCase cases[] = {
      {"one byte too many for any image", [] { return std::vector<std::uint8_t>(3'547'801, 0); }, 1,
       "Image payload exceeds the maximum encoded size of the supported format.", 0},
      {"incomplete",
       [] {
         auto p = withRecords([](auto&) {});
         p.pop_back();
         return p;
       },
       1, kNotComplete, 0},
      {"bad header", [] { return withRecords([](auto& r) { r[2].width = 951; }); }, 1, kNotComplete, 3},
      {"surplus byte",
       [] {
         auto p = withRecords([](auto&) {});
         p.push_back(0);
         return p;
       },
       1, kNotComplete, 6},
      {"record of 12 bytes", [] { return withRecords([](auto& r) { r[4].bits.truncate(0); }); }, 2,
       "Row 4 has an invalid compressed word count.", 0},
      {"record of 2632 bytes", [] { return withRecords([](auto& r) { r[7].bits.putZeros(655 * 32 - 961); }); }, 2,
       "Row 7 has an invalid compressed word count.", 0},
      {"record of 13 bytes",
       [] {
         auto p = withRecords([](auto& r) {
           r[1349].bits.truncate(0);
           // The length claims one byte after the first 12, which is not a whole word. The last
           // row is used so that the byte appended below completes the record without shifting
           // another row.
           r[1349].recordLength = 13;
         });
         p.push_back(0);
         return p;
       },
       2, "Row 1349 has an invalid compressed word count.", 0},
      {"length checked before seed",
       [] {
         auto p = withRecords([](auto& r) {
           r[1349].bits.truncate(0);
           r[1349].recordLength = 14;
           // A second fault in the same record: code 2 rather than 6 shows that the length is
           // judged before the seed.
           r[1349].seed = 4096;
         });
         p.insert(p.end(), 2, 0);
         return p;
       },
       2, "Row 1349 has an invalid compressed word count.", 0},
      {"seed of 4096 with valid words", [] { return withRecords([](auto& r) { r[9].seed = 4096; }); }, 6,
       "Row 9 has a seed outside the 12-bit range.", 0},
      {"a zero word beyond the padding", [] { return withRecords([](auto& r) { r[0].bits.putZeros(32); }); }, 5,
       badBit(0, 961), 0},
      {"a 1 among the padding bits",
       [] {
         return withRecords([](auto& r) {
           // Zeros fill bits 961 to 990 and the 1 lands on bit 991, the last of 31 words. The
           // reported position is the one after it, 992, whereas surplus zeros are reported where
           // the codewords end.
           r[0].bits.putZeros(30);
           r[0].bits.put(1, 1);
         });
       },
       5, badBit(0, 992), 0},
      {"exactly the largest payload",
       [] {
         return withRecords([](auto& records) {
           // Fills each row to 654 words, so the payload has exactly the greatest allowed size and
           // the size check passes. The fault found is then the excess padding of row 0.
           for (EncodedRowRecord& r : records) r.bits.putZeros(2616 * 8 - r.bits.bitCount());
         });
       },
       5, badBit(0, 961), 0},
      // Cut after v[492] (bit 505): 7 zero padding bits cannot finish a prefix
      // of parameter 0, so the fault is at the row's last bit.
      {"bits run out in the prefix", [] { return withRecords([](auto& r) { r[0].bits.truncate(505); }); }, 3,
       badBit(0, 512), 0},
      // Cut at bit 497: 15 zero bits make a full prefix (an escape) but leave
      // 5 of its 12 bits.
      {"bits run out after the prefix", [] { return withRecords([](auto& r) { r[0].bits.truncate(497); }); }, 3,
       badBit(0, 507), 0},
      {"no bit left for a codeword", [] { return withRecords([](auto& r) { r[0].bits.truncate(960); }); }, 3,
       badBit(0, 960), 0},
      {"escape above 4095",
       [] {
         return withRecords([](auto& r) {
           r[0].bits.truncate(12);
           // After the 12 bits of v[0] come a 10-bit prefix and a 12-bit field, ending at bit 34.
           // The field can hold 4095, but the threshold of 10 is added to it, giving 4105.
           fixtures::putCodeword(r[0].bits, 0, 10 + 4095);
         });
       },
       4, badBit(0, 34), 0},
      {"first fault in payload order",
       [] {
         return withRecords([](auto& r) {
           r[5].bits.putZeros(64);
           // This fault alone would give code 6, but row 5 comes earlier in the payload and its
           // padding is reported.
           r[6].seed = 5000;
         });
       },
       5, badBit(5, zeroRecords()[5].codewordEnds.back()), 0},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled with stale values, so a decoder that failed without setting the error would be
    // noticed.
    Error error{"stale", 1, "stale", 0, nullptr};
    EXPECT_EQ(decode(c.payload(), &error), nullptr);
    EXPECT_EQ(error.domain, "OstrelImageDecoderErrorDomain");
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.description(), c.message);
    if (c.underlyingCode == 0) {
      EXPECT_EQ(error.underlying, nullptr);
    } else {
      ASSERT_NE(error.underlying, nullptr);
      EXPECT_EQ(error.underlying->domain, "OstrelImagePayloadErrorDomain");
      EXPECT_EQ(error.underlying->code, c.underlyingCode);
    }
  }
}

TEST(ImageDecoder, AcceptsUpTo31ZeroPaddingBits) {
  const std::vector<PayloadRowCodes> rows = variedRows();
  const std::vector<EncodedRowRecord> records = recordsFor(rows);
  const std::vector<std::uint16_t> expected = fixtures::reconstructPixels(rows);
  // Rows are padded to whole words: a row whose last codeword ends one bit
  // into a word carries 31 padding bits, one that ends on a word boundary
  // none, or exactly 32 after a further zero word.
  const struct {
    // Where the row's last codeword ends within a 32-bit word. An end at 1 with 32 more zeros
    // makes 63 padding bits; an end at 0 makes exactly 32, the smallest refused count.
    std::size_t endInWord;
    std::size_t extraZeros;
    bool accepted;
  } cases[] = {{1, 0, true}, {0, 0, true}, {0, 32, false}, {1, 32, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "end at " << c.endInWord << " of 32, " << c.extraZeros << " more zeros");
    const auto row = static_cast<unsigned>(
        std::find_if(records.begin(), records.end(),
                     [&](const EncodedRowRecord& r) { return r.codewordEnds.back() % 32 == c.endInWord; }) -
        records.begin());
    // If no row ends at the wanted position the search gives 1350, and this stops the test before
    // that index is used.
    ASSERT_LT(row, kHeight);
    std::vector<EncodedRowRecord> padded = records;
    padded[row].bits.putZeros(c.extraZeros);
    Error error;
    std::shared_ptr<const OstrelDecodedImage> image = decode(fixtures::assemblePayload(padded), &error);
    if (c.accepted) {
      ASSERT_NE(image, nullptr) << error.debugString();
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image->samples().begin()));
    } else {
      EXPECT_EQ(image, nullptr);
      EXPECT_EQ(error.code, 5);
      // The fault is placed where the codewords end, not where the surplus word begins.
      EXPECT_EQ(error.description(), badBit(row, records[row].codewordEnds.back()));
    }
  }
}

}  // namespace
}  // namespace ostrel
