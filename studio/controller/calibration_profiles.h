#pragma once

// The calibration profiles of the session and the identity of the profile
// the shown image was calibrated with.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {
class OstrelCalibrationProfile;
}  // namespace ostrel

namespace ostrel::studio {

class CalibrationProfiles {
 public:
  // The profile verified for the sensor of this receiver session.
  const std::shared_ptr<const OstrelCalibrationProfile>& sessionProfile() const { return sessionProfile_; }
  // The profile a capture landing in acceptedCaptureDirectory is calibrated with.
  const std::shared_ptr<const OstrelCalibrationProfile>& acceptedProfile() const { return acceptedProfile_; }
  const std::optional<std::filesystem::path>& acceptedCaptureDirectory() const { return acceptedCaptureDirectory_; }
  const std::string& presentedSensorSerial() const { return presentedSensorSerial_; }
  const std::string& presentedProfileSHA256() const { return presentedProfileSHA256_; }

  // The receiver command was allowed for the sensor this profile belongs to.
  void holdForSession(std::shared_ptr<const OstrelCalibrationProfile> profile) { sessionProfile_ = std::move(profile); }
  // The capture landing in this folder is calibrated with this profile.
  void acceptForCapture(std::shared_ptr<const OstrelCalibrationProfile> profile,
                        std::optional<std::filesystem::path> captureDirectory) {
    acceptedProfile_ = std::move(profile);
    acceptedCaptureDirectory_ = std::move(captureDirectory);
  }
  // The calibrated image now shown was calibrated with the profile of this
  // sensor serial and file digest.
  void presentProfile(std::string sensorSerial, std::string profileSHA256) {
    presentedSensorSerial_ = std::move(sensorSerial);
    presentedProfileSHA256_ = std::move(profileSHA256);
  }

 private:
  std::shared_ptr<const OstrelCalibrationProfile> sessionProfile_;
  std::shared_ptr<const OstrelCalibrationProfile> acceptedProfile_;
  std::optional<std::filesystem::path> acceptedCaptureDirectory_;
  std::string presentedSensorSerial_;
  std::string presentedProfileSHA256_;
};

}  // namespace ostrel::studio
