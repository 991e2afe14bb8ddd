#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/known_profile_table.h"

namespace ostrel {

inline constexpr std::string_view kOstrelCalibrationStoreErrorDomain = "OstrelCalibrationStoreErrorDomain";

enum class OstrelCalibrationStoreErrorCode : int {
  NoFile = 1,  // the store holds no calibration file for the serial
};

template <>
struct ErrorDomainOf<OstrelCalibrationStoreErrorCode> {
  static constexpr std::string_view name = kOstrelCalibrationStoreErrorDomain;
};

// For each sensor serial it can serve, the store knows one calibration file
// ("<serial>.qcf" in the first of its folders that holds one) and the digest
// that file must have. The digest always comes from the compiled-in
// known-profile table, never from anything beside the file, so a substituted
// file is refused by the reader. The store never interprets or changes a file.
//
// Stateless between calls; safe to use from any thread.
class OstrelCalibrationStore {
 public:
  // The folders searched by default, in order: the system folder under the
  // install prefix, the user's "$XDG_DATA_HOME/Ostrel Studio/Calibration" and,
  // in development builds, the folder the build generates its development
  // calibration files into.
  static std::vector<std::filesystem::path> defaultFolders();

  OstrelCalibrationStore();
  OstrelCalibrationStore(std::vector<std::filesystem::path> folders, OstrelKnownProfileTable table);

  // The digest the serial's file must have; nullopt and the store's own error
  // (code 1) when the store holds no calibration file for the serial.
  [[nodiscard]] std::optional<std::string> authorizedSHA256ForSensorSerial(std::string_view sensorSerial,
                                                                           Error* error = nullptr) const;

  // The validated profile. Fails with the store's own error when it holds no
  // file for the serial; any rejection by the reader is passed on unchanged
  // (domain OstrelCalibrationProfileErrorDomain).
  [[nodiscard]] OstrelCalibrationProfile::Pointer profileForSensorSerial(std::string_view sensorSerial,
                                                                         Error* error = nullptr) const;

  // The file the store would read for the serial, if it holds one.
  [[nodiscard]] std::optional<std::filesystem::path> fileForSensorSerial(std::string_view sensorSerial) const;

 private:
  struct Entry {
    std::filesystem::path file;
    std::string authorizedSHA256;
  };
  [[nodiscard]] std::optional<Entry> entryForSensorSerial(std::string_view sensorSerial, Error* error) const;

  std::vector<std::filesystem::path> folders_;
  OstrelKnownProfileTable table_;
};

}  // namespace ostrel
