/*
 * Resolves a sensor serial to the one calibration file that may be loaded for it, pairing a path
 * found on disk with a digest from the known-profile table. Both the digest and the profile lookup
 * clear the error and go through entryForSensorSerial(), which yields nothing unless a table row
 * and a directory entry both exist. profileForSensorSerial() then leaves opening and validation to
 * the profile reader. The folders and the table are set at construction and only read afterwards,
 * so folder order decides which file wins.
 */
#include "imaging/calibration/calibration_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

#include <ostrel_build_settings.h>

namespace ostrel {
namespace {

constexpr const char* kNoFileMessage = "No calibration file is available for this sensor.";
constexpr const char* kFileExtension = ".qcf";

// $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute.
[[nodiscard]] std::optional<std::filesystem::path> userDataFolder() {
  // An empty value fails the '/' test as well, so it counts as unset.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".local" / "share";
  }
  // With no absolute base there is no user folder, and defaultFolders() leaves it out.
  return std::nullopt;
}

}  // namespace

std::vector<std::filesystem::path> OstrelCalibrationStore::defaultFolders() {
  std::vector<std::filesystem::path> folders;
  // An empty setting adds no folder: joined to a file name it would give a bare relative path,
  // looked up in the working directory.
  if (build::kCalibrationSystemDirectory[0] != '\0') folders.emplace_back(build::kCalibrationSystemDirectory);
  if (const auto data = userDataFolder()) folders.push_back(*data / "Ostrel Studio" / "Calibration");
  if (build::kDevelopmentCalibrationDirectory[0] != '\0') {
    folders.emplace_back(build::kDevelopmentCalibrationDirectory);
  }
  return folders;
}

OstrelCalibrationStore::OstrelCalibrationStore()
    : OstrelCalibrationStore(defaultFolders(), OstrelKnownProfileTable::builtIn()) {}

OstrelCalibrationStore::OstrelCalibrationStore(std::vector<std::filesystem::path> folders,
                                               OstrelKnownProfileTable table)
    : folders_(std::move(folders)), table_(std::move(table)) {}

std::optional<std::filesystem::path> OstrelCalibrationStore::fileForSensorSerial(std::string_view sensorSerial) const {
  // The serial becomes part of a file name: only the strict form may.
  if (!isCalibrationSensorSerial(sensorSerial)) return std::nullopt;
  const std::string name = std::string(sensorSerial) + kFileExtension;
  // A failed status call of whatever cause, such as a missing folder, moves the search on to the
  // next folder.
  for (const std::filesystem::path& folder : folders_) {
    std::filesystem::path candidate = folder / name;
    struct stat status {};
    // Any entry counts as held: a planted link or folder is then refused by the
    // reader instead of being skipped in favour of a later folder.
    if (::fstatat(AT_FDCWD, candidate.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<OstrelCalibrationStore::Entry> OstrelCalibrationStore::entryForSensorSerial(std::string_view sensorSerial,
                                                                                          Error* error) const {
  const OstrelKnownProfileRow* row = table_.rowForSerial(sensorSerial);
  std::optional<std::filesystem::path> file = fileForSensorSerial(sensorSerial);
  // A known serial without a file and a file without a table row give the same error, so callers
  // cannot tell them apart.
  if (row == nullptr || !file) {
    fail(error, OstrelCalibrationStoreErrorCode::NoFile, kNoFileMessage);
    return std::nullopt;
  }
  return Entry{std::move(*file), row->fileSHA256};
}

std::optional<std::string> OstrelCalibrationStore::authorizedSHA256ForSensorSerial(std::string_view sensorSerial,
                                                                                   Error* error) const {
  clearError(error);
  // Only the digest is returned, yet the file must still exist for the lookup to succeed.
  std::optional<Entry> entry = entryForSensorSerial(sensorSerial, error);
  if (!entry) return std::nullopt;
  return std::move(entry->authorizedSHA256);
}

OstrelCalibrationProfile::Pointer OstrelCalibrationStore::profileForSensorSerial(std::string_view sensorSerial,
                                                                                 Error* error) const {
  clearError(error);
  const std::optional<Entry> entry = entryForSensorSerial(sensorSerial, error);
  if (!entry) return nullptr;
  // The reader gets the same table the digest came from, so a store built with its own table does
  // not fall back to the compiled-in one.
  return OstrelCalibrationProfile::profileAtURL(entry->file, sensorSerial, entry->authorizedSHA256, table_, error);
}

}  // namespace ostrel
