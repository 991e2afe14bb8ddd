/*
 * Runs the calibration of one synthetic capture from end to end and compares the result, or the
 * refusal, with values worked out here. capture() encodes the image and loads its profile once,
 * calibrated() runs the standard calibration once, and the tests that examine a good result read
 * that shared pair. Tests that need altered input copy the payload, the raw samples or the result,
 * change the copy and leave the shared one alone, so the order in which the tests run does not
 * matter. The row helpers at the middle of the file locate row headers and rewrite temperatures in
 * place, without moving any row.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/calibration/experimental_calibration.h"
#include "imaging/calibration/qcf_format.h"
#include "imaging/payload/payload_format.h"
#include "synthetic/payload/payload_encoder.h"
#include "synthetic/payload/phantoms.h"
#include "tests/imaging/calibration/calibration_test_support.h"

namespace ostrel {
namespace {

using testing::emptyTable;
using testing::kSyntheticSerial;
using testing::syntheticCalibration;

constexpr std::size_t kWidth = qcf::kWidth;
constexpr std::uint16_t kTemperatureCode = 100;  // 25.0 degrees Celsius

// Row-major index used for the raw samples, the expected raster and the mask alike: with rows of
// 950 pixels, at(1, 0) is 950. Neither argument is range-checked.
std::size_t at(std::size_t row, std::size_t column) { return row * kWidth + column; }

// The length is in bytes, two per sample, and the samples keep the machine's own byte order. Each
// caller keeps the vector alive for the whole expression that uses the result.
Bytes sampleBytes(const std::vector<std::uint16_t>& samples) {
  return {reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * 2};
}

// Reverses sampleBytes. The copy avoids reading a byte buffer through a 16-bit pointer, which the
// aliasing rules forbid. The input must hold an even number of bytes.
std::vector<std::uint16_t> samplesOf(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), bytes.size());
  return samples;
}

// One synthetic capture at 25 °C and the synthetic sensor's profile, made once.
struct Capture {
  std::vector<std::uint8_t> payload;
  std::vector<std::uint16_t> raw;
  OstrelCalibrationProfile::Pointer profile;
};

const Capture& capture() {
  // Initialised on first use and then shared by the tests of this process, so a test that needs
  // other input has to copy these vectors first.
  static const Capture made = [] {
    Capture c;
    const auto encoded = fixtures::encodePayloadForImage(fixtures::smoothPhantomWithNoise(), kTemperatureCode, nullptr);
    c.payload = encoded->payload;
    c.raw = encoded->samples;
    c.profile = OstrelCalibrationProfile::profileWithData(syntheticCalibration().file, kSyntheticSerial,
                                                          syntheticCalibration().digest, emptyTable(), nullptr);
    return c;
  }();
  return made;
}

// The dark and gain stage computed independently from the generators' closed
// form: at 25 °C the dark of pixel (r, c) is its integer offset + 12.5, the
// gain a constant factor with seven fraction bits.
std::vector<std::uint16_t> expectedPreRepair(const std::vector<std::uint16_t>& raw) {
  std::vector<std::uint16_t> expected(raw.size());
  for (std::size_t row = 0; row < qcf::kHeight; ++row) {
    for (std::size_t column = 0; column < kWidth; ++column) {
      // Samples in the cut corners count as 0 whatever the raw value is, and then go through the
      // same steps as the others.
      const int sample = qcf::isCutCorner(row, column) ? 0 : raw[at(row, column)];
      // The dark is cut to its integer part before it is subtracted, hence 12 and not 12.5: an
      // integer offset of 100 makes a dark of 112.5, of which 112 is taken off.
      const int offset = static_cast<int>(fixtures::developmentDarkOffset(row, column)) + 12;
      // A sample below its dark value must stop at 0 here, because a negative number could not be
      // stored in 16 unsigned bits.
      const int v = std::max(sample - offset, 0);
      // Rounds half up, so a product of 4.5 becomes 5. With seven fraction bits in the gain the
      // product is exact in double, and floor sees a true half rather than a value just beside it.
      expected[at(row, column)] =
          static_cast<std::uint16_t>(std::floor(static_cast<double>(fixtures::developmentGain(row, column)) * v + 0.5));
    }
  }
  return expected;
}

const OstrelExperimentalCalibration::Result& calibrated() {
  static const OstrelExperimentalCalibration::Result result = [] {
    Error error;
    auto made = OstrelExperimentalCalibration::resultForRawPixels(sampleBytes(capture().raw), capture().payload,
                                                                  *capture().profile, &error);
    // An ASSERT cannot be used in a lambda that returns a value. A failure is recorded here and
    // the null result handed on, so each test checks for null before it reads the result.
    EXPECT_NE(made, nullptr) << error.debugString();
    return made;
  }();
  return result;
}

bool isListedColumn(std::size_t column) {
  return std::count(testing::kSyntheticColumns.begin(), testing::kSyntheticColumns.end(), column) != 0;
}

TEST(ExperimentalCalibration, DarkAndGainMatchAnIndependentComputation) {
  const auto& result = calibrated();
  ASSERT_NE(result, nullptr);
  std::vector<std::uint16_t> expected = expectedPreRepair(capture().raw);
  // The digest covers the samples in raster order, so it has to be taken before nth_element below
  // rearranges them.
  EXPECT_EQ(result->preRepairSHA256, lowercaseSHA256Hex(sampleBytes(expected)));
  double sum = 0;
  // The sum is exact: 1,282,500 samples of at most 65,535 stay below 8.5e10, far under the 2^53 up
  // to which a double holds each integer.
  for (const std::uint16_t value : expected) sum += value;
  EXPECT_DOUBLE_EQ(result->preRepairMean, sum / 1'282'500.0);
  // An even count of 1,282,500 has two middle values, at positions 641,249 and 641,250 when
  // sorted. The median is defined as the upper one, not as their average.
  std::nth_element(expected.begin(), expected.begin() + 641'250, expected.end());
  EXPECT_EQ(result->preRepairMedian, expected[641'250]);
  EXPECT_EQ(result->effectiveTemperatureC, 25.0);
  EXPECT_EQ(result->sourceRawSHA256, lowercaseSHA256Hex(sampleBytes(capture().raw)));
}

TEST(ExperimentalCalibration, RepairsBlanksAndCorrectsOnlyWhatTheMaskNames) {
  const auto& result = calibrated();
  ASSERT_NE(result, nullptr);
  const std::vector<std::uint16_t> preRepair = expectedPreRepair(capture().raw);
  const std::vector<std::uint16_t> final = samplesOf(result->calibratedPixels);
  const Bytes mask = capture().profile->decodedMaskCodes();
  ASSERT_EQ(result->displayMaskCodes.size(), mask.size());
  for (std::size_t row = 0; row < qcf::kHeight; ++row) {
    for (std::size_t column = 0; column < kWidth; ++column) {
      const std::size_t pixel = at(row, column);
      // An excluded corner shows as 4 in the display mask whatever the profile's code is.
      // Elsewhere only bit 0 of the code survives, so a code of 3 would show as 1 and a code of 2
      // as 0.
      const bool corner = qcf::cornerMetric(row, column) <= qcf::kExcludedCornerMetric;
      const std::uint8_t display = result->displayMaskCodes[pixel];
      ASSERT_EQ(display, corner ? 4 : (mask[pixel] & 1)) << row << "," << column;
      // Listed columns are rebuilt from other pixels, so only a nonzero value is asked of them,
      // and only outside the corners and the two outermost rows at each end. Of the remaining
      // pixels, those in a corner must be 0 and those with mask code 0 must be unchanged; other
      // codes are left to the single defect below.
      if (isListedColumn(column)) {
        if (!corner && row >= 2 && row <= 1347) {
          ASSERT_GT(final[pixel], 0) << row << "," << column;
        }
      } else if (corner) {
        ASSERT_EQ(final[pixel], 0) << row << "," << column;
      } else if (mask[pixel] == 0) {
        ASSERT_EQ(final[pixel], preRepair[pixel]) << row << "," << column;
      }
    }
  }
  // An isolated defect takes its eight neighbours' mean, rounded half up.
  std::uint32_t sum = 0;
  for (std::size_t r = 399; r <= 401; ++r) {
    for (std::size_t c = 599; c <= 601; ++c) sum += r == 400 && c == 600 ? 0 : preRepair[at(r, c)];
  }
  // Integer form of sum / 8 + 0.5, rounded down: neighbours adding up to 20 have the mean 2.5 and
  // give 48 / 16 = 3, while 19 gives 46 / 16 = 2.
  EXPECT_EQ(final[at(400, 600)], (2 * sum + 8) / 16);

  EXPECT_EQ(result->experimentalRepairTargetCount, capture().profile->expectedRepairTargetCount());
  EXPECT_EQ(result->excludedCornerPixelCount, 33'124u);
  EXPECT_EQ(result->interpolationColumnCount, 4u);
  EXPECT_EQ(result->calibratedSHA256, lowercaseSHA256Hex(result->calibratedPixels));
  EXPECT_NE(result->repairedSHA256, result->preRepairSHA256);
  // The form with four iterators also fails when the lengths differ.
  EXPECT_TRUE(std::equal(result->qcfMaskCodes.begin(), result->qcfMaskCodes.end(), mask.begin(), mask.end()));
  EXPECT_TRUE(result->matchesSourceProfile());
  EXPECT_EQ(result->sensorSerial, kSyntheticSerial);
  EXPECT_EQ(result->qcfSHA256, syntheticCalibration().digest);
  EXPECT_EQ(result->algorithmIdentifier, "ostrel-native-1");
  EXPECT_EQ(result->experimentalStatus,
            "Experimental sensor-specific calibration. Clinical suitability remains unverified.");
  EXPECT_EQ(result->referenceVerification,
            (Json{{"sameFrameVerified", false},
                  {"scope",
                   "Same-frame verification requires one Quenth calibrated-unenhanced reference for this exposure."}}));
}

TEST(ExperimentalCalibration, MatchesSourceProfileComparesTheSnapshot) {
  ASSERT_NE(calibrated(), nullptr);
  // Each entry alters one field, so matchesSourceProfile has to look at all five to pass. Flipping
  // bit 0 of the first digest character makes it another character, '0' into '1' for example, and
  // keeps the length.
  const std::function<void(OstrelExperimentalCalibrationResult&)> changes[] = {
      [](auto& r) { r.sensorSerial = "S0000000"; },       [](auto& r) { r.qcfSHA256[0] ^= 1; },
      [](auto& r) { ++r.experimentalRepairTargetCount; }, [](auto& r) { --r.excludedCornerPixelCount; },
      [](auto& r) { r.interpolationColumnCount = 0; },
  };
  for (const auto& change : changes) {
    OstrelExperimentalCalibrationResult copy = *calibrated();
    change(copy);
    EXPECT_FALSE(copy.matchesSourceProfile());
  }
}

TEST(ExperimentalCalibration, VerifiesTheSameFrameOnlyWithEveryDigestInAgreement) {
  ASSERT_NE(calibrated(), nullptr);
  const std::string calibratedSHA = calibrated()->calibratedSHA256;
  const std::string payloadSHA = lowercaseSHA256Hex(capture().payload);
  // This digest takes no part in the match. It only has to come back unchanged in the record when
  // the reference is verified.
  const std::string referenceFile(64, 'b');
  OstrelKnownProfileTable known = syntheticCalibration().table;
  struct Case {
    OstrelSameFrameReference reference;
    bool verified;
  };
  // The first reference agrees on raster digest, serial and payload digest, and each of the others
  // differs in exactly one of them. A reference that does not match is no error: the calibration
  // still succeeds and carries the unverified record.
  const Case cases[] = {
      {{calibratedSHA, kSyntheticSerial, referenceFile, payloadSHA}, true},
      {{calibratedSHA, "S7654321", referenceFile, payloadSHA}, false},
      {{calibratedSHA, kSyntheticSerial, referenceFile, std::string(64, 'c')}, false},
      {{std::string(64, 'd'), kSyntheticSerial, referenceFile, payloadSHA}, false},
  };
  for (const Case& c : cases) {
    const OstrelSameFrameReferenceTable references{{c.reference}};
    Error error;
    const auto result = OstrelExperimentalCalibration::resultForRawPixels(
        sampleBytes(capture().raw), capture().payload, *capture().profile, references, known, &error);
    ASSERT_NE(result, nullptr) << error.debugString();
    EXPECT_EQ(result->calibratedSHA256, calibratedSHA);  // the same inputs give the same raster
    if (c.verified) {
      EXPECT_EQ(result->referenceVerification,
                (Json{{"scope", "This raster matches one Quenth calibrated-unenhanced reference."},
                      {"sameFrameVerified", true},
                      {"referenceFileSha256", referenceFile}}));
    } else {
      EXPECT_EQ(result->referenceVerification, sameFrameUnverifiedRecord());
    }
  }
}

// Positions of the row headers of a payload.
std::vector<std::size_t> rowOffsets(const std::vector<std::uint8_t>& payload) {
  std::vector<std::size_t> offsets;
  // recordLength includes the header, so adding it leads to the next header. The walk ends after
  // 1350 rows or when fewer than 12 bytes remain. It trusts the lengths it reads, so call it
  // before damaging a payload.
  for (std::size_t offset = 0; offset + 12 <= payload.size() && offsets.size() < 1350;) {
    offsets.push_back(offset);
    offset += payload_format::readRowHeader(&payload[offset]).recordLength;
  }
  return offsets;
}

void setTemperature(std::vector<std::uint8_t>& payload, std::size_t offset, std::uint16_t code) {
  // The code is stored low byte first in bytes 2 and 3 of the header: 161 is written as 0xA1,
  // 0x00.
  payload[offset + 2] = static_cast<std::uint8_t>(code);
  payload[offset + 3] = static_cast<std::uint8_t>(code >> 8);
}

void setAllTemperatures(std::vector<std::uint8_t>& payload, std::uint16_t code) {
  for (const std::size_t offset : rowOffsets(payload)) setTemperature(payload, offset, code);
}

TEST(ExperimentalCalibration, RefusesInputsPayloadsAndRawPixelsThatDoNotAgree) {
  const char* incomplete = "A complete native capture and its recognized sensor profile are required.";
  const char* boundary = "Image temperature or final row boundary is unsupported.";
  const char* grammar = "Compressed image has unsupported row grammar.";
  struct Case {
    const char* name;
    // The raw length is separate from the vector, so a case can present one byte too few without
    // resizing the samples.
    std::function<void(std::vector<std::uint8_t>& payload, std::vector<std::uint16_t>& raw, bool& dropPayload,
                       std::size_t& rawBytes)>
        change;
    // The cases expect 1 for missing input and raw samples that do not fit, and 5 for a payload
    // whose own structure is refused.
    int code;
    const char* message;
  };
  // The expected message shows which check answers. The oversized payload also has bytes after its
  // last row, yet must be refused for its size. Codes are quarter degrees, so 39 and 161 mean 9.75
  // and 40.25 °C; they go into all rows because a single deviating row is a refusal of its own.
  // Cutting at 11 bytes leaves the last 12-byte header one short. Flipping bit 0 of a sample keeps
  // it within 12 bits, so only comparison with the decoded payload can find it.
  const Case cases[] = {
      {"short raw pixels", [](auto&, auto&, bool&, std::size_t& n) { n = 2'564'999; }, 1, incomplete},
      {"absent payload", [](auto&, auto&, bool& drop, std::size_t&) { drop = true; }, 1, incomplete},
      {"oversized payload", [](auto& p, auto&, bool&, std::size_t&) { p.resize(3'547'801); }, 5,
       "Compressed image payload has an unsupported size."},
      {"byte after the last row", [](auto& p, auto&, bool&, std::size_t&) { p.push_back(0); }, 5, boundary},
      {"temperature code 39", [](auto& p, auto&, bool&, std::size_t&) { setAllTemperatures(p, 39); }, 5, boundary},
      {"temperature code 161", [](auto& p, auto&, bool&, std::size_t&) { setAllTemperatures(p, 161); }, 5, boundary},
      {"one row at another temperature",
       [](auto& p, auto&, bool&, std::size_t&) { setTemperature(p, rowOffsets(p)[700], kTemperatureCode + 1); }, 5,
       "Image rows do not agree on sensor temperature."},
      {"cut inside the last row header",
       [](auto& p, auto&, bool&, std::size_t&) { p.resize(rowOffsets(p)[1349] + 11); }, 5,
       "Compressed image has an incomplete row header."},
      {"row index", [](auto& p, auto&, bool&, std::size_t&) { p[rowOffsets(p)[3]] = 4; }, 5, grammar},
      {"width", [](auto& p, auto&, bool&, std::size_t&) { p[rowOffsets(p)[3] + 4] = 0xB7; }, 5, grammar},
      {"seed above 4095", [](auto& p, auto&, bool&, std::size_t&) { p[rowOffsets(p)[3] + 9] = 0x10; }, 5, grammar},
      {"predictor mode", [](auto& p, auto&, bool&, std::size_t&) { p[rowOffsets(p)[3] + 10] = 2; }, 5, grammar},
      {"record length not a multiple of 4", [](auto& p, auto&, bool&, std::size_t&) { p[rowOffsets(p)[3] + 6] ^= 1; },
       5, grammar},
      {"raw sample 4096", [](auto&, auto& r, bool&, std::size_t&) { r[at(600, 600)] = 4096; }, 1,
       "Native raw samples exceed the verified 12-bit range."},
      {"raw pixels of another exposure", [](auto&, auto& r, bool&, std::size_t&) { r[at(600, 600)] ^= 1; }, 1,
       "Raw pixels do not match a complete native decode of this payload."},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> payload = capture().payload;
    std::vector<std::uint16_t> raw = capture().raw;
    bool dropPayload = false;
    std::size_t rawBytes = raw.size() * 2;
    c.change(payload, raw, dropPayload, rawBytes);
    Error error;
    const auto result = OstrelExperimentalCalibration::resultForRawPixels(
        Bytes(reinterpret_cast<const std::uint8_t*>(raw.data()), rawBytes), dropPayload ? Bytes() : Bytes(payload),
        *capture().profile, &error);
    EXPECT_EQ(result, nullptr) << c.name;
    EXPECT_EQ(error.domain, kOstrelExperimentalCalibrationErrorDomain) << c.name;
    EXPECT_EQ(error.code, c.code) << c.name;
    EXPECT_EQ(error.message, c.message) << c.name;
  }
}

TEST(ExperimentalCalibration, AcceptsTheTemperatureRangeEnds) {
  // 40 / 4 = 10.0 and 160 / 4 = 40.0 are exact in binary, so EXPECT_EQ is fit for them. A new
  // temperature leaves the compressed samples alone, and the raw pixels still agree with the
  // payload.
  for (const auto& [code, degrees] : {std::pair<std::uint16_t, double>{40, 10.0}, {160, 40.0}}) {
    std::vector<std::uint8_t> payload = capture().payload;
    setAllTemperatures(payload, code);
    Error error;
    const auto result = OstrelExperimentalCalibration::resultForRawPixels(sampleBytes(capture().raw), payload,
                                                                          *capture().profile, &error);
    ASSERT_NE(result, nullptr) << error.debugString();
    EXPECT_EQ(result->effectiveTemperatureC, degrees);
  }
}

// Profiles of a flat dark value: a negative dark takes everything to 0 (its
// offset is 65,533), 2^31 is refused.
TEST(ExperimentalCalibration, DarkValuesAtTheLimits) {
  // -3.7 is cut to -3, which is 65,533 in 16 unsigned bits. No 12-bit sample reaches that, so each
  // difference is clamped to 0. 2^31 is one more than the largest signed 32-bit integer, and a
  // float holds it exactly.
  for (const float dark : {-3.7f, 2'147'483'648.0f}) {
    const auto contents = fixtures::flatCalibration("S0000388", {}, dark, 1.0f);
    const auto file = fixtures::writeCalibrationFile(contents);
    Error error;
    const auto profile =
        OstrelCalibrationProfile::profileWithData(file, "S0000388", lowercaseSHA256Hex(file), emptyTable(), &error);
    // Both profiles load. The dark value is refused only when a calibration evaluates it.
    ASSERT_NE(profile, nullptr) << error.debugString();
    const auto result = OstrelExperimentalCalibration::resultForRawPixels(sampleBytes(capture().raw), capture().payload,
                                                                          *profile, &error);
    if (dark < 0) {
      ASSERT_NE(result, nullptr) << error.debugString();
      EXPECT_EQ(result->preRepairSHA256,
                lowercaseSHA256Hex(sampleBytes(std::vector<std::uint16_t>(qcf::kPixelCount, 0))));
      EXPECT_EQ(result->interpolationColumnCount, 0u);
    } else {
      EXPECT_EQ(result, nullptr);
      EXPECT_EQ(error.code, 3);
      EXPECT_EQ(error.message, "Dark polynomial generated an invalid sample.");
    }
  }
}

}  // namespace
}  // namespace ostrel
