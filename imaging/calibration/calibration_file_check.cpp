/*
 * Checks the bytes of a calibration file from the outside in and returns its decoded records, or
 * nothing and the first error met. The length check comes first because the later fixed-offset
 * reads depend on it. Digests follow, then a cursor walks the records up to the trailer while each
 * is descrambled into its own buffer. Only decoded data is then tested for serial, finite values
 * and mask layout. A matching known row adds stricter comparisons along the way.
 */
#include "imaging/calibration/calibration_file_check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/qcf_descrambler.h"

namespace ostrel {
namespace {

constexpr const char* kBadArgumentsMessage =
    "A sensor serial, calibration fingerprint and supported QCF layout are required.";
constexpr const char* kCopyChangedMessage = "The calibration file changed size before validation.";
constexpr const char* kHeaderMessage = "The calibration header or complete fingerprint does not match this sensor.";
constexpr const char* kTrailerMessage = "The calibration integrity trailer does not match.";
constexpr const char* kWGAPMessage = "The WGAP calibration record tag or size is unsupported.";
constexpr const char* kRecordMessage = "The calibration record order, tag, or size is unsupported.";
constexpr const char* kRecordDigestMessage = "A decoded calibration record does not match the known profile.";
constexpr const char* kIdentityMessage = "The embedded sensor identity or final record boundary does not match.";
constexpr const char* kNonfiniteMessage = "Calibration coefficients contain unsupported nonfinite values.";
constexpr const char* kUnknownClassMessage = "The calibration mask contains an unknown class.";
constexpr const char* kCornerMessage = "The calibration corner mask does not match the known geometry.";
constexpr const char* kColumnRangeMessage = "A correction column falls outside the supported patch geometry.";
constexpr const char* kCountsMessage = "The calibration mask counts do not match this profile.";
constexpr const char* kMaskMessage = "The calibration mask does not match this profile.";

using Code = OstrelCalibrationProfileErrorCode;

// Returning nullopt lets a check record its error and leave in one statement.
std::nullopt_t failure(Error* error, Code code, const char* message) {
  fail(error, code, message);
  return std::nullopt;
}

// Little-endian: the bytes 0x34, 0x12 give 0x1234.
std::uint16_t readU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to 32 unsigned bits before its shift; otherwise it would be promoted to a
// signed int, and a high last byte would be shifted into the sign.
std::uint32_t readU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The 8-byte tag of `name`, NUL-padded.
bool tagMatches(const std::uint8_t* tag, std::string_view name) {
  // The array starts as zeros, which supplies the padding. The name must not exceed kTagBytes, as
  // its whole length is copied. All tag bytes are compared, so stray bytes after the name cause a
  // mismatch.
  std::array<std::uint8_t, qcf::kTagBytes> expected{};
  std::memcpy(expected.data(), name.data(), name.size());
  return std::memcmp(tag, expected.data(), expected.size()) == 0;
}

// Reads at fixed offsets with no length check of its own, so the file length must have been
// accepted first. The stored length counts the whole file, trailer included.
bool headerMatches(Bytes data, const qcf::CalibrationGeometry& geometry) {
  return std::equal(qcf::kHeaderSignature.begin(), qcf::kHeaderSignature.end(), data.begin()) &&
         readU16(&data[qcf::kReservedOffset]) == 0 && readU32(&data[qcf::kLengthOffset]) == data.size() &&
         readU32(&data[qcf::kPixelCountOffset]) == geometry.pixelCount() &&
         readU16(&data[qcf::kHeightOffset]) == geometry.height && readU16(&data[qcf::kWidthOffset]) == geometry.width;
}

bool allFinite(const float* values, std::size_t count) {
  // One branch-free pass.
  bool finite = true;
  // A single NaN or infinity clears the flag for good, and no later value can set it again.
  for (std::size_t i = 0; i < count; ++i) finite &= std::isfinite(values[i]);
  return finite;
}

// Filled by summariseMask: pixels per class code, the correction columns in ascending order, and
// the number of pixels to repair.
struct MaskSummary {
  std::array<std::uint64_t, qcf::kClassCount> counts{};
  std::vector<std::uint32_t> columns;
  std::uint64_t repairTargets = 0;
};

// The one pass over the mask; nullptr on success, else the failure message.
const char* summariseMask(const std::uint8_t* mask, const qcf::CalibrationGeometry& geometry, MaskSummary& summary) {
  // One flag per column, so a column marked in many rows is listed once.
  std::vector<bool> correctionColumn(geometry.width, false);
  for (std::size_t row = 0; row < geometry.height; ++row) {
    for (std::size_t column = 0; column < geometry.width; ++column) {
      const std::uint8_t code = mask[row * geometry.width + column];
      // Must stay ahead of the count below, where the code is used as an array index.
      if (code > qcf::kHighestClass) return kUnknownClassMessage;
      // Compares two booleans, so it refuses both a corner class outside the cut corners and any
      // other class inside them.
      if ((code == qcf::kCutCornerClass) != geometry.isCutCorner(row, column)) return kCornerMessage;
      // Tests one bit rather than the whole code, so any accepted class carrying that bit marks
      // its column. Both ends of the column range are allowed.
      if ((code & qcf::kCorrectionColumnBit) != 0) {
        if (column < geometry.firstCorrectionColumn() || column > geometry.lastCorrectionColumn()) {
          return kColumnRangeMessage;
        }
        correctionColumn[column] = true;
      }
      ++summary.counts[code];
      // A pixel of class 0 is still a target when its corner metric is at or below the excluded
      // limit. A pixel that meets both conditions counts once.
      if (code != 0 || geometry.cornerMetric(row, column) <= geometry.excludedCornerMetric()) ++summary.repairTargets;
    }
  }
  // Walking the flags from left to right gives the ascending order that the comparison with the
  // pinned columns relies on.
  for (std::uint32_t column = 0; column < geometry.width; ++column) {
    if (correctionColumn[column]) summary.columns.push_back(column);
  }
  return nullptr;
}

}  // namespace

std::optional<CheckedCalibrationFile> checkCalibrationFile(Bytes data, std::string_view sensorSerial,
                                                           std::string_view authorizedSHA256,
                                                           const OstrelKnownProfileTable& table,
                                                           const qcf::CalibrationGeometry& geometry, Error* error) {
  clearError(error);
  // Argument forms, then the length of the bytes to validate.
  if (!geometry.isValid() || !isCalibrationSensorSerial(sensorSerial) || authorizedSHA256.size() != 64) {
    return failure(error, Code::InvalidArguments, kBadArgumentsMessage);
  }
  if (!geometry.isSupportedFileLength(data.size())) return failure(error, Code::Unreadable, kCopyChangedMessage);
  const std::size_t length = data.size();
  // Cannot wrap below zero only because the length was accepted just above.
  const std::size_t trailerOffset = length - qcf::kTrailerBytes;

  // The known row takes part only when serial and digest both match it.
  const OstrelKnownProfileRow* row = table.rowForSerial(sensorSerial);
  // A known serial with another digest is no error. The row is dropped, which skips the record
  // digests, counts and column list, while all other checks still apply.
  if (row != nullptr && row->fileSHA256 != authorizedSHA256) row = nullptr;

  // Header, whole-file fingerprint, integrity trailer.
  if (!headerMatches(data, geometry) || lowercaseSHA256Hex(data) != authorizedSHA256) {
    // The header is compared first, so a file with a wrong header is refused without being hashed.
    return failure(error, Code::Fingerprint, kHeaderMessage);
  }
  // The MD5 covers everything before the trailer, since the trailer holds the result. The SHA-256
  // above covers the trailer as well.
  const auto md5 = md5Digest(data.first(trailerOffset));
  if (!std::equal(md5.begin(), md5.end(), data.begin() + static_cast<std::ptrdiff_t>(trailerOffset))) {
    return failure(error, Code::Fingerprint, kTrailerMessage);
  }

  // The optional WGAP record, kept as it is.
  CheckedCalibrationFile checked;
  // The cursor stands at the next unread record and must never pass trailerOffset, or the unsigned
  // subtractions below would wrap.
  std::size_t offset = qcf::kHeaderBytes;
  // The file's total length alone decides whether this record is expected; a file of that length
  // without the tag is refused.
  if (length == geometry.wgapFileBytes()) {
    const bool fits = trailerOffset - offset >= qcf::kWGAPRecordBytes;
    if (!fits || !tagMatches(&data[offset], qcf::kWGAPName) ||
        readU32(&data[offset + qcf::kTagBytes]) != qcf::kWGAPPayloadBytes) {
      return failure(error, Code::Structure, kWGAPMessage);
    }
    const Bytes payload = data.subspan(offset + qcf::kRecordHeadBytes, qcf::kWGAPPayloadBytes);
    // Copied, because payload is only a view into the caller's bytes.
    checked.opaqueWGAPPayload.assign(payload.begin(), payload.end());
    offset += qcf::kWGAPRecordBytes;
  }

  // The four records in order, descrambled into fresh buffers.
  try {
    // The buffers are not zeroed, so their contents mean nothing until the loop below has
    // descrambled into them. The mask is sized in bytes, the coefficients in floats.
    checked.decodedMaskCodes = std::make_unique_for_overwrite<std::uint8_t[]>(geometry.maskPayloadBytes());
    checked.decodedDarkCoefficients = std::make_unique_for_overwrite<float[]>(geometry.coefficientCount());
    checked.decodedGainCoefficients = std::make_unique_for_overwrite<float[]>(geometry.coefficientCount());
  } catch (const std::bad_alloc&) {
    return failure(error, Code::Structure, kRecordDigestMessage);
  }
  // The order must match qcf::kRecords, because one index picks the name, the size and the
  // destination. The float buffers are passed as bytes for the descrambler to fill.
  const std::array<std::uint8_t*, qcf::kRecordCount> destinations = {
      checked.decodedMeta.data(), checked.decodedMaskCodes.get(),
      reinterpret_cast<std::uint8_t*>(checked.decodedDarkCoefficients.get()),
      reinterpret_cast<std::uint8_t*>(checked.decodedGainCoefficients.get())};
  for (std::size_t index = 0; index < qcf::kRecordCount; ++index) {
    const std::string_view name = qcf::kRecords[index].name;
    const std::size_t payloadBytes = geometry.payloadBytes(index);
    // The head is subtracted before the payload size is compared, so no sum can overflow. Both
    // room tests precede the reads of tag and size.
    if (trailerOffset - offset < qcf::kRecordHeadBytes ||
        trailerOffset - offset - qcf::kRecordHeadBytes < payloadBytes || !tagMatches(&data[offset], name) ||
        readU32(&data[offset + qcf::kTagBytes]) != payloadBytes) {
      return failure(error, Code::Structure, kRecordMessage);
    }
    descrambleQCFRecord(&data[offset + qcf::kRecordHeadBytes], destinations[index], payloadBytes,
                        builtInDescramblerSeed());
    // The row's digest is compared with the descrambled bytes, not with those stored in the file.
    if (row != nullptr && lowercaseSHA256Hex(Bytes(destinations[index], payloadBytes)) != row->recordSHA256[index]) {
      return failure(error, Code::Structure, kRecordDigestMessage);
    }
    offset += qcf::kRecordHeadBytes + payloadBytes;
  }

  // Final boundary and the embedded serial.
  const auto& meta = checked.decodedMeta;
  // Spare bytes between the last record and the trailer are refused. The serial's length was
  // checked at the start, so memcmp stays within it, and the zero required after it rules out a
  // longer serial with the same beginning.
  if (offset != trailerOffset || std::memcmp(meta.data(), sensorSerial.data(), qcf::kSerialBytes) != 0 ||
      meta[qcf::kSerialBytes] != 0) {
    return failure(error, Code::Structure, kIdentityMessage);
  }

  // Finite coefficients.
  if (!allFinite(checked.decodedDarkCoefficients.get(), geometry.coefficientCount()) ||
      !allFinite(checked.decodedGainCoefficients.get(), geometry.coefficientCount())) {
    return failure(error, Code::Structure, kNonfiniteMessage);
  }

  // Mask classes, corner geometry, column range.
  MaskSummary summary;
  // A null message means success; otherwise it names the first rule the mask broke.
  if (const char* message = summariseMask(checked.decodedMaskCodes.get(), geometry, summary)) {
    return failure(error, Code::Structure, message);
  }

  // The known row: counts, repair targets, column list.
  if (row != nullptr) {
    if (summary.counts != row->classCounts) return failure(error, Code::Structure, kCountsMessage);
    // Without pinned columns the expected list is empty, so a single correction column in the mask
    // is a mismatch.
    const std::vector<std::uint32_t> expectedColumns =
        row->usesPinnedColumns ? table.pinnedColumns : std::vector<std::uint32_t>{};
    if (summary.repairTargets != row->repairTargetCount || summary.columns != expectedColumns) {
      return failure(error, Code::Structure, kMaskMessage);
    }
  }

  // Each class gets an entry, even with a count of zero.
  for (unsigned code = 0; code < qcf::kClassCount; ++code) checked.maskCounts[code] = summary.counts[code];
  checked.interpolationColumns = std::move(summary.columns);
  checked.repairTargetCount = summary.repairTargets;
  return checked;
}

}  // namespace ostrel
