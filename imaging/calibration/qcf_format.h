#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/device_protocol.h"

// Layout of a per-sensor calibration file and the geometry its mask encodes.
// Shared by the reader and by the test-support writer, which must stay its
// exact inverse.
namespace ostrel::qcf {

inline constexpr std::size_t kWidth = protocol::kImageColumns;
inline constexpr std::size_t kHeight = protocol::kImageRows;
inline constexpr std::size_t kPixelCount = kWidth * kHeight;  // 1,282,500

inline constexpr std::size_t kHeaderBytes = 22;
inline constexpr std::size_t kTrailerBytes = 16;     // MD5 of everything before it
inline constexpr std::size_t kRecordHeadBytes = 12;  // 8-byte tag + 32-bit length
inline constexpr std::size_t kTagBytes = 8;

inline constexpr std::size_t kWGAPPayloadBytes = 6;
inline constexpr std::size_t kWGAPRecordBytes = kRecordHeadBytes + kWGAPPayloadBytes;  // 18

inline constexpr std::size_t kMetaPayloadBytes = 32;
inline constexpr std::size_t kMaskPayloadBytes = kPixelCount;  // one class per pixel
inline constexpr std::size_t kCoefficientsPerPixel = 4;
inline constexpr std::size_t kPolynomialPayloadBytes = kPixelCount * kCoefficientsPerPixel * 4;  // 20,520,000

inline constexpr std::size_t kSerialBytes = 8;

// The four scrambled records, in file order.
struct RecordKind {
  std::string_view name;
  std::size_t payloadBytes;
};
inline constexpr std::size_t kRecordCount = 4;
inline constexpr std::array<RecordKind, kRecordCount> kRecords = {{
    {"WMETA0", kMetaPayloadBytes},
    {"WMASK0", kMaskPayloadBytes},
    {"WDARKP3", kPolynomialPayloadBytes},
    {"WGAINP3", kPolynomialPayloadBytes},
}};
inline constexpr std::size_t kMetaRecord = 0;
inline constexpr std::size_t kMaskRecord = 1;
inline constexpr std::size_t kDarkRecord = 2;
inline constexpr std::size_t kGainRecord = 3;

inline constexpr std::string_view kWGAPName = "WGAP";

inline constexpr std::size_t kRecordsBytes =
    4 * kRecordHeadBytes + kMetaPayloadBytes + kMaskPayloadBytes + 2 * kPolynomialPayloadBytes;  // 42,322,580
inline constexpr std::size_t kPlainFileBytes = kHeaderBytes + kRecordsBytes + kTrailerBytes;     // 42,322,618
inline constexpr std::size_t kWGAPFileBytes = kPlainFileBytes + kWGAPRecordBytes;                // 42,322,636
static_assert(kPlainFileBytes == 42'322'618);
static_assert(kWGAPFileBytes == 42'322'636);

[[nodiscard]] inline constexpr bool isSupportedFileLength(std::size_t length) {
  return length == kPlainFileBytes || length == kWGAPFileBytes;
}

// Header: "QCF" NUL, version bytes 01 01 02 00, reserved 16-bit zero at 8,
// total length at 10, pixel count at 14, height at 18, width at 20.
inline constexpr std::array<std::uint8_t, 8> kHeaderSignature = {'Q', 'C', 'F', 0x00, 0x01, 0x01, 0x02, 0x00};
inline constexpr std::size_t kReservedOffset = 8;
inline constexpr std::size_t kLengthOffset = 10;
inline constexpr std::size_t kPixelCountOffset = 14;
inline constexpr std::size_t kHeightOffset = 18;
inline constexpr std::size_t kWidthOffset = 20;

// Mask classes are bit sets.
inline constexpr std::uint8_t kRepairSeedBit = 1;
inline constexpr std::uint8_t kCorrectionColumnBit = 2;
inline constexpr std::uint8_t kCutCornerClass = 4;
inline constexpr std::uint8_t kHighestClass = 4;
inline constexpr std::size_t kClassCount = 5;

// Correction columns must leave two intact columns on either side for the
// 5 x 5 patches of the column correction.
inline constexpr std::size_t kFirstCorrectionColumn = 2;
inline constexpr std::size_t kLastCorrectionColumn = 947;

// The two cut bottom corners: row >= 1169 and (column < row - 1168 or
// column >= 2118 - row).
inline constexpr std::size_t kFirstCornerRow = 1169;
[[nodiscard]] inline constexpr bool isCutCorner(std::size_t row, std::size_t column) {
  return row >= kFirstCornerRow && (column + 1168 < row || column + row >= 2118);
}

// Corner metric; note 950 - column, not 949 - column: the zone is not mirror
// symmetric.
inline constexpr std::size_t cornerMetric(std::size_t row, std::size_t column) {
  const std::size_t fromEdge = column < kWidth - column ? column : kWidth - column;
  return fromEdge + (kHeight - row);
}
inline constexpr std::size_t kExcludedCornerMetric = 182;  // m <= 182 is excluded
inline constexpr std::size_t kExcludedCornerPixelCount = 33'124;

// The image geometry a calibration file encodes, with every size derived from
// it. Sensors use only kSensorGeometry; a smaller geometry exists so that the
// structure checks can be exercised on files of a few kilobytes.
struct CalibrationGeometry {
  std::size_t width;
  std::size_t height;
  std::size_t cornerDepth;  // rows of the two cut bottom corners

  constexpr std::size_t pixelCount() const { return width * height; }
  constexpr std::size_t maskPayloadBytes() const { return pixelCount(); }
  constexpr std::size_t coefficientCount() const { return pixelCount() * kCoefficientsPerPixel; }
  constexpr std::size_t polynomialPayloadBytes() const { return coefficientCount() * 4; }
  // Payload length of scrambled record `index` (kMetaRecord .. kGainRecord).
  constexpr std::size_t payloadBytes(std::size_t index) const {
    return index == kMetaRecord   ? kMetaPayloadBytes
           : index == kMaskRecord ? maskPayloadBytes()
                                  : polynomialPayloadBytes();
  }
  constexpr std::size_t recordsBytes() const {
    return kRecordCount * kRecordHeadBytes + kMetaPayloadBytes + maskPayloadBytes() + 2 * polynomialPayloadBytes();
  }
  constexpr std::size_t plainFileBytes() const { return kHeaderBytes + recordsBytes() + kTrailerBytes; }
  constexpr std::size_t wgapFileBytes() const { return plainFileBytes() + kWGAPRecordBytes; }
  [[nodiscard]] constexpr bool isSupportedFileLength(std::size_t length) const {
    return length == plainFileBytes() || length == wgapFileBytes();
  }

  // Row r of the last cornerDepth rows has r - firstCornerRow + 1 corner
  // pixels at each end.
  constexpr std::size_t firstCornerRow() const { return height - cornerDepth; }
  [[nodiscard]] constexpr bool isCutCorner(std::size_t row, std::size_t column) const {
    return row >= firstCornerRow() &&
           (column + firstCornerRow() - 1 < row || column + row >= width + firstCornerRow() - 1);
  }
  constexpr std::size_t cornerMetric(std::size_t row, std::size_t column) const {
    const std::size_t fromEdge = column < width - column ? column : width - column;
    return fromEdge + (height - row);
  }
  constexpr std::size_t excludedCornerMetric() const { return cornerDepth + 1; }
  constexpr std::size_t excludedCornerPixelCount() const { return (cornerDepth + 1) * (cornerDepth + 1); }
  constexpr std::size_t firstCorrectionColumn() const { return kFirstCorrectionColumn; }
  constexpr std::size_t lastCorrectionColumn() const { return width - 1 - kFirstCorrectionColumn; }

  // Both corners and the patch margins fit, and every header field holds its value.
  [[nodiscard]] constexpr bool isValid() const {
    return width > 2 * kFirstCorrectionColumn && width <= 0xFFFF && height <= 0xFFFF && cornerDepth >= 1 &&
           cornerDepth < height && 2 * (cornerDepth + 1) <= width && wgapFileBytes() <= 0xFFFFFFFFu;
  }
};

inline constexpr CalibrationGeometry kSensorGeometry{kWidth, kHeight, kHeight - kFirstCornerRow};
static_assert(kSensorGeometry.isValid());
static_assert(kSensorGeometry.maskPayloadBytes() == kMaskPayloadBytes);
static_assert(kSensorGeometry.polynomialPayloadBytes() == kPolynomialPayloadBytes);
static_assert(kSensorGeometry.plainFileBytes() == kPlainFileBytes);
static_assert(kSensorGeometry.wgapFileBytes() == kWGAPFileBytes);
static_assert(kSensorGeometry.lastCorrectionColumn() == kLastCorrectionColumn);
static_assert(kSensorGeometry.excludedCornerMetric() == kExcludedCornerMetric);
static_assert(kSensorGeometry.excludedCornerPixelCount() == kExcludedCornerPixelCount);
static_assert(kSensorGeometry.isCutCorner(1169, 0) && !kSensorGeometry.isCutCorner(1169, 1) &&
              kSensorGeometry.isCutCorner(1169, 949) && !kSensorGeometry.isCutCorner(1169, 948) &&
              kSensorGeometry.isCutCorner(1349, 180) && !kSensorGeometry.isCutCorner(1349, 181) &&
              kSensorGeometry.isCutCorner(1349, 769) && !kSensorGeometry.isCutCorner(1349, 768) &&
              !kSensorGeometry.isCutCorner(1168, 0));

}  // namespace ostrel::qcf
