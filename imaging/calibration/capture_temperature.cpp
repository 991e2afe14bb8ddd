/*
 * Reads the sensor temperature from a compressed image payload by stepping from row header to row
 * header, leaving the pixel data undecoded. Each record length locates the next header, so a
 * header is checked in full before its length moves the offset. Row 0 supplies the temperature
 * code, later rows must repeat it, and it is converted only after the walk has ended exactly at
 * the end of the payload.
 */
#include "imaging/calibration/capture_temperature.h"

#include "imaging/calibration/experimental_calibration.h"
#include "imaging/payload/image_decoder.h"
#include "imaging/payload/payload_format.h"
#include "protocol/device_protocol.h"

namespace ostrel {
namespace {

constexpr std::uint16_t kMaximumSeed = 4095;
// Both limits are inclusive: code 40 is 10.0 degrees and code 160 is 40.0.
constexpr std::uint16_t kLowestTemperatureCode = 40;
constexpr std::uint16_t kHighestTemperatureCode = 160;
constexpr double kDegreesPerCode = 0.25;

std::nullopt_t failure(Error* error, const char* message) {
  fail(error, OstrelExperimentalCalibrationErrorCode::UnsupportedPayload, message);
  return std::nullopt;
}

}  // namespace

std::optional<double> captureTemperatureForPayload(Bytes payload, Error* error) {
  namespace format = payload_format;
  if (payload.empty() || payload.size() > kImagePayloadMaximumBytes) {
    return failure(error, "Compressed image payload has an unsupported size.");
  }
  std::size_t offset = 0;
  std::uint16_t temperatureCode = 0;
  for (std::size_t row = 0; row < protocol::kImageRows; ++row) {
    // Cannot wrap below zero: an accepted record length is at most the bytes remaining, so the
    // offset never passes the payload size.
    const std::size_t remaining = payload.size() - offset;
    if (remaining < format::kHeaderBytes) return failure(error, "Compressed image has an incomplete row header.");
    const format::RowHeader header = format::readRowHeader(payload.data() + offset);
    if (header.rowIndex != row || header.width != format::kRowWidth ||
        header.recordLength < format::kMinimumDecodableRecordBytes ||
        header.recordLength > format::kMaximumRecordBytes || header.recordLength % format::kWordBytes != 0 ||
        header.recordLength > remaining || header.seed > kMaximumSeed ||
        header.predictorMode != format::kPredictorMode || header.codingParameter != format::kCodingParameter) {
      return failure(error, "Compressed image has unsupported row grammar.");
    }
    if (row == 0) temperatureCode = header.temperatureCode;
    if (header.temperatureCode != temperatureCode) {
      return failure(error, "Image rows do not agree on sensor temperature.");
    }
    offset += header.recordLength;
  }
  if (temperatureCode < kLowestTemperatureCode || temperatureCode > kHighestTemperatureCode ||
      offset != payload.size()) {
    return failure(error, "Image temperature or final row boundary is unsupported.");
  }
  return temperatureCode * kDegreesPerCode;
}

}  // namespace ostrel
