#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/digest.h"
#include "common/error.h"
#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/same_frame_reference.h"
#include "protocol/device_protocol.h"

namespace ostrel {

inline constexpr std::string_view kOstrelExperimentalCalibrationErrorDomain =
    "OstrelExperimentalCalibrationErrorDomain";

// The codes of the calibration and of its stages (capture temperature, dark
// and gain, defect repair).
enum class OstrelExperimentalCalibrationErrorCode : int {
  InvalidInput = 1,   // no complete capture, or raw pixels that are not its decode
  InvalidSample = 3,  // the dark or gain polynomial produced an unusable sample
  OutOfMemory = 4,
  UnsupportedPayload = 5,  // the payload's row grammar or temperature
  RepairGeometry = 6,      // defect repair or corner exclusion disagrees with the profile
};

template <>
struct ErrorDomainOf<OstrelExperimentalCalibrationErrorCode> {
  static constexpr std::string_view name = kOstrelExperimentalCalibrationErrorDomain;
};
inline constexpr std::string_view kOstrelExperimentalAlgorithmIdentifier = "ostrel-native-1";
inline constexpr std::string_view kOstrelExperimentalStatus =
    "Experimental sensor-specific calibration. Clinical suitability remains unverified.";

// The outcome of calibrating one capture: the final raster, every stage's
// digest and the counts the export checks. Filled once by the calibration and
// then only read (shared as std::shared_ptr<const ...>).
class OstrelExperimentalCalibrationResult {
 public:
  // Takes the snapshot of the source profile that matchesSourceProfile()
  // compares against, and its serial, digest and column count.
  explicit OstrelExperimentalCalibrationResult(const OstrelCalibrationProfile& profile);

  std::string sensorSerial;
  std::string algorithmIdentifier{kOstrelExperimentalAlgorithmIdentifier};
  Json referenceVerification = sameFrameUnverifiedRecord();
  std::uint64_t interpolationColumnCount = 0;
  std::vector<std::uint8_t> calibratedPixels;  // 2,565,000 bytes, u16 little-endian
  std::vector<std::uint8_t> qcfMaskCodes;      // the profile's mask, unchanged
  std::vector<std::uint8_t> displayMaskCodes;  // classes 0, 1 and 4 only
  std::size_t width = protocol::kImageColumns;
  std::size_t height = protocol::kImageRows;
  double effectiveTemperatureC = 0.0;
  double preRepairMean = 0.0;
  std::uint16_t preRepairMedian = 0;
  std::string qcfSHA256;
  std::string sourceRawSHA256;
  std::string preRepairSHA256;
  std::string repairedSHA256;
  std::string calibratedSHA256;
  std::uint64_t experimentalRepairTargetCount = 0;
  std::uint64_t excludedCornerPixelCount = 0;
  std::string experimentalStatus{kOstrelExperimentalStatus};

  // True when serial, digest, repair-target count, excluded-corner count and
  // column count equal those of the profile the result was made from.
  [[nodiscard]] bool matchesSourceProfile() const;

 private:
  struct ProfileSnapshot {
    std::string sensorSerial;
    std::string qcfSHA256;
    std::uint64_t expectedRepairTargetCount = 0;
    std::uint64_t expectedExcludedCornerPixelCount = 0;
    std::uint64_t interpolationColumnCount = 0;
  };
  ProfileSnapshot source_;
};

// Calibrates one decoded capture with its sensor's profile: dark and gain
// polynomials, defect repair, corner blanking and column correction, with a
// digest of every stage. A pure function of its inputs and the build settings.
class OstrelExperimentalCalibration {
 public:
  using Result = std::shared_ptr<const OstrelExperimentalCalibrationResult>;

  // `rawPixels`: the decoded image's pixelData (2,565,000 bytes); `payload`:
  // the compressed payload it came from. Errors are in
  // OstrelExperimentalCalibrationErrorDomain, except a column-correction
  // failure, which keeps OstrelColumnCorrectionErrorDomain.
  [[nodiscard]] static Result resultForRawPixels(Bytes rawPixels, Bytes payload,
                                                 const OstrelCalibrationProfile& profile, Error* error = nullptr);
  [[nodiscard]] static Result resultForRawPixels(Bytes rawPixels, Bytes payload,
                                                 const OstrelCalibrationProfile& profile,
                                                 const OstrelSameFrameReferenceTable& references,
                                                 const OstrelKnownProfileTable& knownProfiles, Error* error = nullptr);

  // Reads the profile with the digest-less reader (digest from the
  // known-profile table), then calibrates.
  [[nodiscard]] static Result resultForRawPixels(Bytes rawPixels, Bytes payload, std::string_view sensorSerial,
                                                 const std::filesystem::path& qcfURL, Error* error = nullptr);
};

}  // namespace ostrel
