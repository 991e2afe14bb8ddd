/*
 * Runs one capture through the whole calibration. The inputs are first checked against each other,
 * then a single raster is changed in place by dark and gain, defect repair, corner blanking and,
 * if the profile asks for it, column correction. Digests are taken between stages because each
 * stage overwrites the last one's samples. The first failing stage ends the run with a null
 * result; the result object is built only after the last stage has succeeded.
 */
#include "imaging/calibration/experimental_calibration.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/calibration/capture_temperature.h"
#include "imaging/calibration/column_correction.h"
#include "imaging/calibration/dark_gain_correction.h"
#include "imaging/calibration/defect_repair.h"
#include "imaging/calibration/qcf_format.h"
#include "imaging/payload/image_decoder.h"

namespace ostrel {
namespace {

constexpr std::size_t kRawPixelBytes = qcf::kPixelCount * 2;  // 2,565,000
constexpr std::uint16_t kLargestRawSample = 4095;
// The top two rows and the bottom one; their correction-column pixels become repair seeds below.
constexpr std::array<std::size_t, 3> kSeededEdgeRows = {0, 1, qcf::kHeight - 1};

using Code = OstrelExperimentalCalibrationErrorCode;

// Returning nullptr_t lets a caller report the error and return a null Result in one statement.
std::nullptr_t failure(Error* error, Code code, const char* message) {
  fail(error, code, message);
  return nullptr;
}

// A view, not a copy: it follows later changes to the samples and dangles once the vector is
// resized or destroyed.
Bytes rasterBytes(const std::vector<std::uint16_t>& raster) {
  return {reinterpret_cast<const std::uint8_t*>(raster.data()), raster.size() * sizeof(std::uint16_t)};
}

std::string rasterSHA256(const std::vector<std::uint16_t>& raster) { return lowercaseSHA256Hex(rasterBytes(raster)); }

}  // namespace

// Serial, digest and column count are stored twice, in the public fields and in the private
// snapshot, so a later change to a public field shows up in matchesSourceProfile().
OstrelExperimentalCalibrationResult::OstrelExperimentalCalibrationResult(const OstrelCalibrationProfile& profile)
    : sensorSerial(profile.sensorSerial()),
      interpolationColumnCount(profile.interpolationColumns().size()),
      qcfSHA256(profile.qcfSHA256()),
      source_{profile.sensorSerial(), profile.qcfSHA256(), profile.expectedRepairTargetCount(),
              profile.expectedExcludedCornerPixelCount(), profile.interpolationColumns().size()} {}

// The repair and corner counts start at 0 in the public fields, so against a profile with non-zero
// counts this is true only once the calibration has filled them in.
bool OstrelExperimentalCalibrationResult::matchesSourceProfile() const {
  return sensorSerial == source_.sensorSerial && qcfSHA256 == source_.qcfSHA256 &&
         experimentalRepairTargetCount == source_.expectedRepairTargetCount &&
         excludedCornerPixelCount == source_.expectedExcludedCornerPixelCount &&
         interpolationColumnCount == source_.interpolationColumnCount;
}

OstrelExperimentalCalibration::Result OstrelExperimentalCalibration::resultForRawPixels(
    Bytes rawPixels, Bytes payload, const OstrelCalibrationProfile& profile, Error* error) {
  return resultForRawPixels(rawPixels, payload, profile, OstrelSameFrameReferenceTable::builtIn(),
                            OstrelKnownProfileTable::builtIn(), error);
}

OstrelExperimentalCalibration::Result OstrelExperimentalCalibration::resultForRawPixels(
    Bytes rawPixels, Bytes payload, std::string_view sensorSerial, const std::filesystem::path& qcfURL, Error* error) {
  // The local pointer holds the profile for the whole calibration, which receives it by reference.
  const OstrelCalibrationProfile::Pointer profile = OstrelCalibrationProfile::profileAtURL(qcfURL, sensorSerial, error);
  if (!profile) return nullptr;
  return resultForRawPixels(rawPixels, payload, *profile, error);
}

OstrelExperimentalCalibration::Result OstrelExperimentalCalibration::resultForRawPixels(
    Bytes rawPixels, Bytes payload, const OstrelCalibrationProfile& profile,
    const OstrelSameFrameReferenceTable& references, const OstrelKnownProfileTable& knownProfiles, Error* error) {
  clearError(error);
  // Inputs (the profile's type is exact by construction: the class is final).
  if (payload.data() == nullptr || rawPixels.data() == nullptr || rawPixels.size() != kRawPixelBytes) {
    return failure(error, Code::InvalidInput,
                   "A complete native capture and its recognized sensor profile are required.");
  }
  // The samples are copied into 16-bit storage because the caller's bytes need not be aligned for
  // 16-bit access.
  std::vector<std::uint16_t> raw;
  std::vector<std::uint8_t> payloadCopy;
  std::vector<std::uint16_t> raster;
  try {
    raw.resize(qcf::kPixelCount);
    payloadCopy.assign(payload.begin(), payload.end());
  } catch (const std::bad_alloc&) {
    return failure(error, Code::OutOfMemory, "Insufficient memory for calibrated image.");
  }
  std::memcpy(raw.data(), rawPixels.data(), kRawPixelBytes);  // little-endian host

  // Payload grammar and temperature.
  const std::optional<double> temperature = captureTemperatureForPayload(payloadCopy, error);
  if (!temperature) return nullptr;

  // The raw pixels are 12-bit and exactly the decode of this payload.
  if (std::any_of(raw.begin(), raw.end(), [](std::uint16_t sample) { return sample > kLargestRawSample; })) {
    return failure(error, Code::InvalidInput, "Native raw samples exceed the verified 12-bit range.");
  }
  {
    // The decoder gets no error object, so a payload that fails to decode is reported below as a
    // mismatch under InvalidInput. The enclosing block releases this reference to the decoded
    // image before the raster is allocated.
    const std::shared_ptr<const OstrelDecodedImage> decoded = OstrelImageDecoder::decodePayload(payloadCopy, nullptr);
    const Bytes rawBytes = rasterBytes(raw);
    if (!decoded ||
        !std::equal(rawBytes.begin(), rawBytes.end(), decoded->pixelData().begin(), decoded->pixelData().end())) {
      return failure(error, Code::InvalidInput, "Raw pixels do not match a complete native decode of this payload.");
    }
  }

  // Dark and gain.
  try {
    raster.resize(qcf::kPixelCount);
  } catch (const std::bad_alloc&) {
    return failure(error, Code::OutOfMemory, "Insufficient memory for calibrated image.");
  }
  DarkGainSummary summary;
  if (!applyDarkAndGainCorrection(raw, profile, *temperature, raster, summary, error)) return nullptr;
  // Has to be taken here, since the repair writes into the same raster.
  const std::string preRepairSHA256 = rasterSHA256(raster);

  // Correction-column pixels of the edge rows the column correction cannot
  // reach are repaired like defects.
  const Bytes profileMask = profile.decodedMaskCodes();
  // A separate copy, so the reseeded edge rows reach only the repair; the display mask and the
  // result's mask start from the profile's own codes.
  std::vector<std::uint8_t> workingMask(profileMask.begin(), profileMask.end());
  if (profile.requiresColumnCorrection()) {
    for (const std::size_t row : kSeededEdgeRows) {
      for (std::size_t column = 0; column < qcf::kWidth; ++column) {
        std::uint8_t& code = workingMask[row * qcf::kWidth + column];
        // Class 2 lacks the seed bit: the repair would treat it as unknown but not start from it.
        // Class 3 already has the bit and merely loses its column bit. Classes 0, 1 and 4 stay as
        // they are.
        if (code == 2 || code == 3) code = qcf::kRepairSeedBit;
      }
    }
  }

  // Defect repair.
  const std::optional<std::uint64_t> repaired =
      repairDefects(raster, workingMask, profile.expectedRepairTargetCount(), error);
  if (!repaired) return nullptr;
  const std::string repairedSHA256 = rasterSHA256(raster);

  // Display mask and corner blanking.
  std::vector<std::uint8_t> displayMask(profileMask.begin(), profileMask.end());
  std::uint64_t excluded = 0;
  for (std::size_t pixel = 0; pixel < qcf::kPixelCount; ++pixel) {
    // Clearing the column bit turns class 3 into 1 and class 2 into 0, so correction columns do
    // not appear in the display mask.
    displayMask[pixel] = static_cast<std::uint8_t>(displayMask[pixel] & ~qcf::kCorrectionColumnBit);
    if (qcf::cornerMetric(pixel / qcf::kWidth, pixel % qcf::kWidth) <= qcf::kExcludedCornerMetric) {
      // Blanking follows the repair, which fills the corner zone with interpolated values; done
      // earlier, it would be overwritten. The column correction after it sees the zeros.
      raster[pixel] = 0;
      displayMask[pixel] = qcf::kCutCornerClass;
      ++excluded;
    }
  }
  // Ties the geometry computed here to the count the profile expects, before that count is stored
  // in the result.
  if (excluded != profile.expectedExcludedCornerPixelCount()) {
    return failure(error, Code::RepairGeometry, "Unexpected calibrated corner exclusion geometry.");
  }

  // Column correction keeps its own error domain.
  if (profile.requiresColumnCorrection() &&
      !OstrelApplyColumnCorrection(raster.data(), qcf::kWidth, qcf::kHeight,
                                   std::span<const std::uint32_t>(profile.interpolationColumns()), error)) {
    return nullptr;
  }

  // The result.
  auto result = std::make_shared<OstrelExperimentalCalibrationResult>(profile);
  // Viewed only now, after the last change to the raster, so the stored pixels and their digest
  // describe the same bytes.
  const Bytes finalBytes = rasterBytes(raster);
  result->calibratedPixels.assign(finalBytes.begin(), finalBytes.end());
  result->qcfMaskCodes.assign(profileMask.begin(), profileMask.end());
  // The display mask is not used again, so its buffer is handed over, whereas the profile's mask
  // is copied.
  result->displayMaskCodes = std::move(displayMask);
  result->effectiveTemperatureC = *temperature;
  result->preRepairMean = summary.mean;
  result->preRepairMedian = summary.median;
  result->sourceRawSHA256 = lowercaseSHA256Hex(rawPixels);
  result->preRepairSHA256 = preRepairSHA256;
  result->repairedSHA256 = repairedSHA256;
  result->calibratedSHA256 = lowercaseSHA256Hex(finalBytes);
  result->experimentalRepairTargetCount = *repaired;
  result->excludedCornerPixelCount = excluded;

  // Same-frame reference.
  const OstrelSameFrameReference* reference = references.entryForCalibratedSHA256(result->calibratedSHA256);
  // Verified needs all of these: a reference for this exact output, the same sensor, the same
  // payload and the profile digest known for that sensor. The null test must come first, and the
  // payload is hashed only once the serial matches. Failing any of them is not an error; the
  // result is returned with the unverified record.
  if (reference != nullptr && reference->sensorSerial == profile.sensorSerial() &&
      reference->payloadSHA256 == lowercaseSHA256Hex(payloadCopy) &&
      OstrelCalibrationProfile::expectedSHAForSensorSerial(reference->sensorSerial, knownProfiles) ==
          profile.qcfSHA256()) {
    result->referenceVerification = sameFrameVerifiedRecord(*reference);
  } else {
    result->referenceVerification = sameFrameUnverifiedRecord();
  }
  return result;
}

}  // namespace ostrel
