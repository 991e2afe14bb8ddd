#include "imaging/calibration/calibration_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "common/small_file.h"
#include "common/unique_fd.h"
#include "imaging/calibration/qcf_descrambler.h"
#include "imaging/calibration/qcf_format.h"

namespace ostrel {

bool isCalibrationSensorSerial(std::string_view sensorSerial) {
  if (sensorSerial.size() != qcf::kSerialBytes || sensorSerial[0] != 'S') return false;
  return std::all_of(sensorSerial.begin() + 1, sensorSerial.end(), [](char c) { return c >= '0' && c <= '9'; });
}

OstrelCalibrationProfile::OstrelCalibrationProfile(
    ConstructionToken, std::string sensorSerial, std::string qcfSHA256, MaskBuffer decodedMaskCodes,
    CoefficientBuffer decodedDarkCoefficients, CoefficientBuffer decodedGainCoefficients,
    std::vector<std::uint8_t> opaqueWGAPPayload, std::map<unsigned, std::uint64_t> maskCounts,
    std::vector<std::uint32_t> interpolationColumns, std::uint64_t expectedRepairTargetCount)
    : sensorSerial_(std::move(sensorSerial)),
      qcfSHA256_(std::move(qcfSHA256)),
      decodedMaskCodes_(std::move(decodedMaskCodes)),
      decodedDarkCoefficients_(std::move(decodedDarkCoefficients)),
      decodedGainCoefficients_(std::move(decodedGainCoefficients)),
      opaqueWGAPPayload_(std::move(opaqueWGAPPayload)),
      maskCounts_(std::move(maskCounts)),
      interpolationColumns_(std::move(interpolationColumns)),
      expectedRepairTargetCount_(expectedRepairTargetCount) {}

// Reads and validates calibration files; the only maker of profiles.
class OstrelCalibrationProfileReader {
 public:
  using Pointer = OstrelCalibrationProfile::Pointer;

  static Pointer read(const std::filesystem::path& path, std::string_view sensorSerial,
                      std::string_view authorizedSHA256, const OstrelKnownProfileTable& table, Error* error);
  static Pointer validate(Bytes data, std::string_view sensorSerial,
                          std::string_view authorizedSHA256, const OstrelKnownProfileTable& table, Error* error);

 private:
  static std::nullptr_t failure(Error* error, int code, const char* message, int systemErrno = 0) {
    fail(error, kOstrelCalibrationProfileErrorDomain, code, message, systemErrno);
    return nullptr;
  }
};

namespace {

constexpr const char* kNotAFileMessage = "A local calibration file is required.";
constexpr const char* kBadArgumentsMessage =
    "A sensor serial, calibration fingerprint and supported QCF layout are required.";
constexpr const char* kUnknownProfileMessage = "Unknown calibration profile.";
constexpr const char* kOpenMessage = "The calibration file could not be opened safely.";
constexpr const char* kNotRegularMessage = "The calibration file is not a regular file of the expected exact size.";
constexpr const char* kIncompleteReadMessage = "The complete calibration file could not be read.";
constexpr const char* kGrewMessage = "The calibration file changed size while being read.";
constexpr const char* kCopyChangedMessage = "The calibration file changed size before validation.";
constexpr const char* kNoMemoryMessage = "Insufficient memory for the calibration file.";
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

std::uint16_t readU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t readU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The 8-byte tag of `name`, NUL-padded.
bool tagMatches(const std::uint8_t* tag, std::string_view name) {
  std::array<std::uint8_t, qcf::kTagBytes> expected{};
  std::memcpy(expected.data(), name.data(), name.size());
  return std::memcmp(tag, expected.data(), expected.size()) == 0;
}

bool headerMatches(Bytes data) {
  return std::equal(qcf::kHeaderSignature.begin(), qcf::kHeaderSignature.end(), data.begin()) &&
         readU16(&data[qcf::kReservedOffset]) == 0 && readU32(&data[qcf::kLengthOffset]) == data.size() &&
         readU32(&data[qcf::kPixelCountOffset]) == qcf::kPixelCount &&
         readU16(&data[qcf::kHeightOffset]) == qcf::kHeight && readU16(&data[qcf::kWidthOffset]) == qcf::kWidth;
}

bool allFinite(const float* values, std::size_t count) {
  // One branch-free pass.
  bool finite = true;
  for (std::size_t i = 0; i < count; ++i) finite &= std::isfinite(values[i]);
  return finite;
}

struct MaskSummary {
  std::array<std::uint64_t, qcf::kClassCount> counts{};
  std::vector<std::uint32_t> columns;
  std::uint64_t repairTargets = 0;
};

// The one pass over the mask; nullptr on success, else the failure message.
const char* summariseMask(const std::uint8_t* mask, MaskSummary& summary) {
  std::array<bool, qcf::kWidth> correctionColumn{};
  for (std::size_t row = 0; row < qcf::kHeight; ++row) {
    for (std::size_t column = 0; column < qcf::kWidth; ++column) {
      const std::uint8_t code = mask[row * qcf::kWidth + column];
      if (code > qcf::kHighestClass) return kUnknownClassMessage;
      if ((code == qcf::kCutCornerClass) != qcf::isCutCorner(row, column)) return kCornerMessage;
      if ((code & qcf::kCorrectionColumnBit) != 0) {
        if (column < qcf::kFirstCorrectionColumn || column > qcf::kLastCorrectionColumn) return kColumnRangeMessage;
        correctionColumn[column] = true;
      }
      ++summary.counts[code];
      if (code != 0 || qcf::cornerMetric(row, column) <= qcf::kExcludedCornerMetric) ++summary.repairTargets;
    }
  }
  for (std::uint32_t column = 0; column < qcf::kWidth; ++column) {
    if (correctionColumn[column]) summary.columns.push_back(column);
  }
  return nullptr;
}

}  // namespace

OstrelCalibrationProfile::Pointer OstrelCalibrationProfileReader::read(const std::filesystem::path& path,
                                                                       std::string_view sensorSerial,
                                                                       std::string_view authorizedSHA256,
                                                                       const OstrelKnownProfileTable& table,
                                                                       Error* error) {
  clearError(error);
  if (path.empty()) return failure(error, 1, kNotAFileMessage);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return failure(error, 2, kOpenMessage, errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
      !qcf::isSupportedFileLength(static_cast<std::size_t>(status.st_size))) {
    return failure(error, 2, kNotRegularMessage);
  }
  const std::size_t size = static_cast<std::size_t>(status.st_size);
  std::unique_ptr<std::uint8_t[]> data;
  try {
    data = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  } catch (const std::bad_alloc&) {
    return failure(error, 3, kNoMemoryMessage);
  }
  if (!readFully(fd.get(), data.get(), size)) return failure(error, 2, kIncompleteReadMessage, errno);
  std::uint8_t extra = 0;
  ssize_t more = 0;
  do {
    more = ::read(fd.get(), &extra, 1);
  } while (more < 0 && errno == EINTR);
  if (more != 0) return failure(error, 2, kGrewMessage);
  fd.reset();
  return validate(Bytes(data.get(), size), sensorSerial, authorizedSHA256, table, error);
}

OstrelCalibrationProfile::Pointer OstrelCalibrationProfileReader::validate(Bytes data,
                                                                           std::string_view sensorSerial,
                                                                           std::string_view authorizedSHA256,
                                                                           const OstrelKnownProfileTable& table,
                                                                           Error* error) {
  clearError(error);
  // 1-2. Argument forms, then the length of the bytes to validate.
  if (!isCalibrationSensorSerial(sensorSerial) || authorizedSHA256.size() != 64) {
    return failure(error, 1, kBadArgumentsMessage);
  }
  if (!qcf::isSupportedFileLength(data.size())) return failure(error, 2, kCopyChangedMessage);
  const std::size_t length = data.size();
  const std::size_t trailerOffset = length - qcf::kTrailerBytes;

  // 3. The known row takes part only when serial and digest both match it.
  const OstrelKnownProfileRow* row = table.rowForSerial(sensorSerial);
  if (row != nullptr && row->fileSHA256 != authorizedSHA256) row = nullptr;

  // 4-5. Header, whole-file fingerprint, integrity trailer.
  if (!headerMatches(data) || lowercaseSHA256Hex(data) != authorizedSHA256) return failure(error, 4, kHeaderMessage);
  const auto md5 = md5Digest(data.first(trailerOffset));
  if (!std::equal(md5.begin(), md5.end(), data.begin() + static_cast<std::ptrdiff_t>(trailerOffset))) {
    return failure(error, 4, kTrailerMessage);
  }

  // 6. The optional WGAP record, kept as it is.
  std::size_t offset = qcf::kHeaderBytes;
  std::vector<std::uint8_t> wgap;
  if (length == qcf::kWGAPFileBytes) {
    const bool fits = trailerOffset - offset >= qcf::kWGAPRecordBytes;
    if (!fits || !tagMatches(&data[offset], qcf::kWGAPName) ||
        readU32(&data[offset + qcf::kTagBytes]) != qcf::kWGAPPayloadBytes) {
      return failure(error, 5, kWGAPMessage);
    }
    const Bytes payload = data.subspan(offset + qcf::kRecordHeadBytes, qcf::kWGAPPayloadBytes);
    wgap.assign(payload.begin(), payload.end());
    offset += qcf::kWGAPRecordBytes;
  }

  // 7. The four records in order, descrambled into fresh buffers.
  std::array<std::uint8_t, qcf::kMetaPayloadBytes> meta{};
  OstrelCalibrationProfile::MaskBuffer mask;
  OstrelCalibrationProfile::CoefficientBuffer dark;
  OstrelCalibrationProfile::CoefficientBuffer gain;
  try {
    mask = std::make_unique_for_overwrite<std::uint8_t[]>(qcf::kMaskPayloadBytes);
    dark = std::make_unique_for_overwrite<float[]>(OstrelCalibrationProfile::kCoefficientCount);
    gain = std::make_unique_for_overwrite<float[]>(OstrelCalibrationProfile::kCoefficientCount);
  } catch (const std::bad_alloc&) {
    return failure(error, 5, kRecordDigestMessage);
  }
  const std::array<std::uint8_t*, qcf::kRecordCount> destinations = {
      meta.data(), mask.get(), reinterpret_cast<std::uint8_t*>(dark.get()), reinterpret_cast<std::uint8_t*>(gain.get())};
  for (std::size_t index = 0; index < qcf::kRecordCount; ++index) {
    const qcf::RecordKind& record = qcf::kRecords[index];
    if (trailerOffset - offset < qcf::kRecordHeadBytes ||
        trailerOffset - offset - qcf::kRecordHeadBytes < record.payloadBytes || !tagMatches(&data[offset], record.name) ||
        readU32(&data[offset + qcf::kTagBytes]) != record.payloadBytes) {
      return failure(error, 5, kRecordMessage);
    }
    descrambleQCFRecord(&data[offset + qcf::kRecordHeadBytes], destinations[index], record.payloadBytes,
                        builtInDescramblerSeed());
    if (row != nullptr &&
        lowercaseSHA256Hex(Bytes(destinations[index], record.payloadBytes)) != row->recordSHA256[index]) {
      return failure(error, 5, kRecordDigestMessage);
    }
    offset += qcf::kRecordHeadBytes + record.payloadBytes;
  }

  // 8. Final boundary and the embedded serial.
  if (offset != trailerOffset || std::memcmp(meta.data(), sensorSerial.data(), qcf::kSerialBytes) != 0 ||
      meta[qcf::kSerialBytes] != 0) {
    return failure(error, 5, kIdentityMessage);
  }

  // 9. Finite coefficients.
  if (!allFinite(dark.get(), OstrelCalibrationProfile::kCoefficientCount) ||
      !allFinite(gain.get(), OstrelCalibrationProfile::kCoefficientCount)) {
    return failure(error, 5, kNonfiniteMessage);
  }

  // 10. Mask classes, corner geometry, column range.
  MaskSummary summary;
  if (const char* message = summariseMask(mask.get(), summary)) return failure(error, 5, message);

  // 11-12. Known row: counts, repair targets, column list.
  if (row != nullptr) {
    if (summary.counts != row->classCounts) return failure(error, 5, kCountsMessage);
    const std::vector<std::uint32_t> expectedColumns =
        row->usesPinnedColumns ? table.pinnedColumns : std::vector<std::uint32_t>{};
    if (summary.repairTargets != row->repairTargetCount || summary.columns != expectedColumns) {
      return failure(error, 5, kMaskMessage);
    }
  }

  // 13.
  std::map<unsigned, std::uint64_t> counts;
  for (unsigned code = 0; code < qcf::kClassCount; ++code) counts[code] = summary.counts[code];
  return std::make_shared<const OstrelCalibrationProfile>(
      OstrelCalibrationProfile::ConstructionToken(), std::string(sensorSerial), std::string(authorizedSHA256),
      std::move(mask), std::move(dark), std::move(gain), std::move(wgap), std::move(counts),
      std::move(summary.columns), summary.repairTargets);
}

OstrelCalibrationProfile::Pointer OstrelCalibrationProfile::profileAtURL(const std::filesystem::path& path,
                                                                         std::string_view sensorSerial,
                                                                         std::string_view authorizedSHA256,
                                                                         Error* error) {
  return profileAtURL(path, sensorSerial, authorizedSHA256, OstrelKnownProfileTable::builtIn(), error);
}

OstrelCalibrationProfile::Pointer OstrelCalibrationProfile::profileAtURL(const std::filesystem::path& path,
                                                                         std::string_view sensorSerial,
                                                                         std::string_view authorizedSHA256,
                                                                         const OstrelKnownProfileTable& table,
                                                                         Error* error) {
  return OstrelCalibrationProfileReader::read(path, sensorSerial, authorizedSHA256, table, error);
}

OstrelCalibrationProfile::Pointer OstrelCalibrationProfile::profileWithData(Bytes data, std::string_view sensorSerial,
                                                                            std::string_view authorizedSHA256,
                                                                            Error* error) {
  return profileWithData(data, sensorSerial, authorizedSHA256, OstrelKnownProfileTable::builtIn(), error);
}

OstrelCalibrationProfile::Pointer OstrelCalibrationProfile::profileWithData(Bytes data, std::string_view sensorSerial,
                                                                            std::string_view authorizedSHA256,
                                                                            const OstrelKnownProfileTable& table,
                                                                            Error* error) {
  clearError(error);
  if (!isCalibrationSensorSerial(sensorSerial) || authorizedSHA256.size() != 64 ||
      !qcf::isSupportedFileLength(data.size())) {
    fail(error, kOstrelCalibrationProfileErrorDomain, 1, kBadArgumentsMessage);
    return nullptr;
  }
  return OstrelCalibrationProfileReader::validate(data, sensorSerial, authorizedSHA256, table, error);
}

OstrelCalibrationProfile::Pointer OstrelCalibrationProfile::profileAtURL(const std::filesystem::path& path,
                                                                         std::string_view sensorSerial,
                                                                         Error* error) {
  clearError(error);
  const std::optional<std::string> digest = expectedSHAForSensorSerial(sensorSerial);
  if (!digest) {
    fail(error, kOstrelCalibrationProfileErrorDomain, 1, kUnknownProfileMessage);
    return nullptr;
  }
  return profileAtURL(path, sensorSerial, *digest, error);
}

OstrelCalibrationProfile::Pointer OstrelCalibrationProfile::profileWithData(Bytes data, std::string_view sensorSerial,
                                                                            Error* error) {
  clearError(error);
  const std::optional<std::string> digest = expectedSHAForSensorSerial(sensorSerial);
  if (!digest) {
    fail(error, kOstrelCalibrationProfileErrorDomain, 1, kUnknownProfileMessage);
    return nullptr;
  }
  return profileWithData(data, sensorSerial, *digest, error);
}

std::vector<std::string> OstrelCalibrationProfile::knownSensorSerials(const OstrelKnownProfileTable& table) {
  std::vector<std::string> serials;
  for (const OstrelKnownProfileRow& row : table.rows) serials.push_back(row.sensorSerial);
  return serials;
}

std::optional<std::string> OstrelCalibrationProfile::expectedSHAForSensorSerial(
    std::string_view sensorSerial, const OstrelKnownProfileTable& table) {
  const OstrelKnownProfileRow* row = table.rowForSerial(sensorSerial);
  if (row == nullptr) return std::nullopt;
  return row->fileSHA256;
}

std::optional<std::uint64_t> OstrelCalibrationProfile::expectedRepairTargetCountForSensorSerial(
    std::string_view sensorSerial, const OstrelKnownProfileTable& table) {
  const OstrelKnownProfileRow* row = table.rowForSerial(sensorSerial);
  if (row == nullptr) return std::nullopt;
  return row->repairTargetCount;
}

std::optional<std::uint64_t> OstrelCalibrationProfile::expectedExcludedCornerPixelCountForSensorSerial(
    std::string_view sensorSerial, const OstrelKnownProfileTable& table) {
  if (table.rowForSerial(sensorSerial) == nullptr) return std::nullopt;
  return qcf::kExcludedCornerPixelCount;
}

}  // namespace ostrel
