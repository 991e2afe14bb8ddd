#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/digest.h"
#include "common/error.h"
#include "imaging/calibration/known_profile_table.h"

namespace ostrel {

inline constexpr std::string_view kOstrelCalibrationProfileErrorDomain = "OstrelCalibrationProfileErrorDomain";

enum class OstrelCalibrationProfileErrorCode : int {
  InvalidArguments = 1,  // no usable path, serial, digest or layout; a serial outside the table
  Unreadable = 2,        // not a regular file of a supported size, or not read completely
  OutOfMemory = 3,
  Fingerprint = 4,  // header, whole-file digest or integrity trailer
  Structure = 5,    // records, embedded identity, coefficients or mask
};

template <>
struct ErrorDomainOf<OstrelCalibrationProfileErrorCode> {
  static constexpr std::string_view name = kOstrelCalibrationProfileErrorDomain;
};

// The validated, immutable in-memory form of one sensor's calibration file.
// Made only by the readers below; shared as std::shared_ptr<const ...> and
// safe to use from any thread. `final`: the calibration accepts exactly this
// type and nothing derived from it.
class OstrelCalibrationProfile final {
 public:
  using Pointer = std::shared_ptr<const OstrelCalibrationProfile>;

  // Reads the file at `path` (never following a final symbolic link, checking
  // the open descriptor's type and exact size) and validates it as
  // profileWithData() does. An empty path is refused as "not a local file".
  [[nodiscard]] static Pointer profileAtURL(const std::filesystem::path& path, std::string_view sensorSerial,
                                            std::string_view authorizedSHA256, Error* error = nullptr);
  [[nodiscard]] static Pointer profileAtURL(const std::filesystem::path& path, std::string_view sensorSerial,
                                            std::string_view authorizedSHA256, const OstrelKnownProfileTable& table,
                                            Error* error = nullptr);

  // Validates bytes already in memory, in place: the caller keeps them
  // unchanged for the duration of the call.
  [[nodiscard]] static Pointer profileWithData(Bytes data, std::string_view sensorSerial,
                                               std::string_view authorizedSHA256, Error* error = nullptr);
  [[nodiscard]] static Pointer profileWithData(Bytes data, std::string_view sensorSerial,
                                               std::string_view authorizedSHA256, const OstrelKnownProfileTable& table,
                                               Error* error = nullptr);

  // Digest-less forms: the authorised digest comes from the known-profile
  // table; a serial outside it fails with code 1 "Unknown calibration profile.".
  [[nodiscard]] static Pointer profileAtURL(const std::filesystem::path& path, std::string_view sensorSerial,
                                            Error* error = nullptr);
  [[nodiscard]] static Pointer profileWithData(Bytes data, std::string_view sensorSerial, Error* error = nullptr);

  // Known-profile table queries (compiled-in table unless one is given).
  static std::vector<std::string> knownSensorSerials(
      const OstrelKnownProfileTable& table = OstrelKnownProfileTable::builtIn());
  [[nodiscard]] static std::optional<std::string> expectedSHAForSensorSerial(
      std::string_view sensorSerial, const OstrelKnownProfileTable& table = OstrelKnownProfileTable::builtIn());
  [[nodiscard]] static std::optional<std::uint64_t> expectedRepairTargetCountForSensorSerial(
      std::string_view sensorSerial, const OstrelKnownProfileTable& table = OstrelKnownProfileTable::builtIn());
  [[nodiscard]] static std::optional<std::uint64_t> expectedExcludedCornerPixelCountForSensorSerial(
      std::string_view sensorSerial, const OstrelKnownProfileTable& table = OstrelKnownProfileTable::builtIn());

  const std::string& sensorSerial() const { return sensorSerial_; }
  const std::string& qcfSHA256() const { return qcfSHA256_; }
  std::size_t width() const { return qcf::kWidth; }
  std::size_t height() const { return qcf::kHeight; }
  // One class byte per pixel, row-major.
  Bytes decodedMaskCodes() const { return {decodedMaskCodes_.get(), qcf::kMaskPayloadBytes}; }
  // Four little-endian single-precision coefficients per pixel, row-major.
  Bytes decodedDarkCoefficients() const { return asByteSpan(decodedDarkCoefficients_); }
  Bytes decodedGainCoefficients() const { return asByteSpan(decodedGainCoefficients_); }
  // The same coefficients as floats (the host is little-endian).
  std::span<const float> darkCoefficients() const { return {decodedDarkCoefficients_.get(), kCoefficientCount}; }
  std::span<const float> gainCoefficients() const { return {decodedGainCoefficients_.get(), kCoefficientCount}; }
  // The six "WGAP" bytes, or empty.
  Bytes opaqueWGAPPayload() const { return opaqueWGAPPayload_; }
  // Class (0..4) -> number of pixels of that class.
  const std::map<unsigned, std::uint64_t>& maskCounts() const { return maskCounts_; }
  // Ascending distinct columns holding class-2 or class-3 pixels.
  const std::vector<std::uint32_t>& interpolationColumns() const { return interpolationColumns_; }
  [[nodiscard]] bool requiresColumnCorrection() const { return !interpolationColumns_.empty(); }
  std::uint64_t expectedRepairTargetCount() const { return expectedRepairTargetCount_; }
  std::uint64_t expectedExcludedCornerPixelCount() const { return qcf::kExcludedCornerPixelCount; }

  // Only the reader makes profiles; the token keeps the constructor out of
  // everyone else's reach while std::make_shared can still call it.
  struct ConstructionToken {
   private:
    ConstructionToken() = default;
    friend class OstrelCalibrationProfileReader;
  };
  // Decoded records of their fixed sizes (qcf::kMaskPayloadBytes bytes,
  // kCoefficientCount floats).
  static constexpr std::size_t kCoefficientCount = qcf::kPolynomialPayloadBytes / sizeof(float);
  using MaskBuffer = std::unique_ptr<std::uint8_t[]>;
  using CoefficientBuffer = std::unique_ptr<float[]>;
  OstrelCalibrationProfile(ConstructionToken, std::string sensorSerial, std::string qcfSHA256,
                           MaskBuffer decodedMaskCodes, CoefficientBuffer decodedDarkCoefficients,
                           CoefficientBuffer decodedGainCoefficients, std::vector<std::uint8_t> opaqueWGAPPayload,
                           std::map<unsigned, std::uint64_t> maskCounts,
                           std::vector<std::uint32_t> interpolationColumns, std::uint64_t expectedRepairTargetCount);

  OstrelCalibrationProfile(const OstrelCalibrationProfile&) = delete;
  OstrelCalibrationProfile& operator=(const OstrelCalibrationProfile&) = delete;

 private:
  static Bytes asByteSpan(const CoefficientBuffer& values) {
    return {reinterpret_cast<const std::uint8_t*>(values.get()), kCoefficientCount * sizeof(float)};
  }

  std::string sensorSerial_;
  std::string qcfSHA256_;
  MaskBuffer decodedMaskCodes_;
  CoefficientBuffer decodedDarkCoefficients_;
  CoefficientBuffer decodedGainCoefficients_;
  std::vector<std::uint8_t> opaqueWGAPPayload_;
  std::map<unsigned, std::uint64_t> maskCounts_;
  std::vector<std::uint32_t> interpolationColumns_;
  std::uint64_t expectedRepairTargetCount_;
};

// True for "S" followed by seven ASCII digits, exactly.
[[nodiscard]] bool isCalibrationSensorSerial(std::string_view sensorSerial);

}  // namespace ostrel
