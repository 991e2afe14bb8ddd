/*
 * Turns a calibration file, given by path or as bytes, into an immutable shared profile. The path
 * route loads the file through one descriptor and then joins the bytes route in validate, which
 * leaves the content checks to checkCalibrationFile and moves the decoded buffers into the
 * profile. Callers without a digest get it from the known table, so they can load only the listed
 * sensors. Failures give a null pointer and fill in the error.
 */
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
#include "imaging/calibration/calibration_file_check.h"
#include "imaging/calibration/qcf_format.h"

namespace ostrel {

// Accepts an 'S' followed by decimal digits, kSerialBytes characters in all. The length test comes
// first, so an empty string is never indexed. checkCalibrationFile relies on this length when it
// compares the embedded serial.
bool isCalibrationSensorSerial(std::string_view sensorSerial) {
  if (sensorSerial.size() != qcf::kSerialBytes || sensorSerial[0] != 'S') return false;
  return std::all_of(sensorSerial.begin() + 1, sensorSerial.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes over the buffers without checking them. They must come from a successful check against the
// sensor geometry, since no sizes are passed along.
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

  // Loads the whole file into a temporary buffer and passes it to validate. Serial and digest are
  // not looked at before then, so a bad serial is reported only after the file has been read.
  [[nodiscard]] static Pointer read(const std::filesystem::path& path, std::string_view sensorSerial,
                                    std::string_view authorizedSHA256, const OstrelKnownProfileTable& table,
                                    Error* error);
  // Makes the profile from bytes already in memory. The bytes are needed only during the call, as
  // the profile keeps decoded copies.
  [[nodiscard]] static Pointer validate(Bytes data, std::string_view sensorSerial, std::string_view authorizedSHA256,
                                        const OstrelKnownProfileTable& table, Error* error);

 private:
  // Null converts to an empty Pointer, so a caller can fail and return in one statement. The errno
  // stays 0 when no system call explains the failure.
  static std::nullptr_t failure(Error* error, OstrelCalibrationProfileErrorCode code, const char* message,
                                int systemErrno = 0) {
    fail(error, code, message, systemErrno);
    return nullptr;
  }
};

namespace {

using Code = OstrelCalibrationProfileErrorCode;

constexpr const char* kNotAFileMessage = "A local calibration file is required.";
constexpr const char* kBadArgumentsMessage =
    "A sensor serial, calibration fingerprint and supported QCF layout are required.";
constexpr const char* kUnknownProfileMessage = "Unknown calibration profile.";
constexpr const char* kOpenMessage = "The calibration file could not be opened safely.";
constexpr const char* kNotRegularMessage = "The calibration file is not a regular file of the expected exact size.";
constexpr const char* kIncompleteReadMessage = "The complete calibration file could not be read.";
constexpr const char* kGrewMessage = "The calibration file changed size while being read.";
constexpr const char* kNoMemoryMessage = "Insufficient memory for the calibration file.";

}  // namespace

OstrelCalibrationProfile::Pointer OstrelCalibrationProfileReader::read(const std::filesystem::path& path,
                                                                       std::string_view sensorSerial,
                                                                       std::string_view authorizedSHA256,
                                                                       const OstrelKnownProfileTable& table,
                                                                       Error* error) {
  clearError(error);
  if (path.empty()) return failure(error, Code::InvalidArguments, kNotAFileMessage);
  // O_NOFOLLOW refuses a symbolic link as the last part of the path. O_NONBLOCK keeps the open
  // from waiting on a FIFO with no writer, so the file type check below gets its turn. O_CLOEXEC
  // keeps the descriptor out of programs started by exec.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return failure(error, Code::Unreadable, kOpenMessage, errno);
  struct stat status {};
  // Asks the open descriptor, not the path, so the answer concerns the very file that is read. A
  // negative size is ruled out before the cast, which would turn it into a huge number.
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
      !qcf::isSupportedFileLength(static_cast<std::size_t>(status.st_size))) {
    return failure(error, Code::Unreadable, kNotRegularMessage);
  }
  const std::size_t size = static_cast<std::size_t>(status.st_size);
  std::unique_ptr<std::uint8_t[]> data;
  try {
    // The size is already known to be a supported file length, so this allocation is bounded.
    // Zeroing is skipped because the read fills the buffer.
    data = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  } catch (const std::bad_alloc&) {
    return failure(error, Code::OutOfMemory, kNoMemoryMessage);
  }
  // The read gets its own error object, from which only the errno is kept; the caller sees this
  // reader's code and message.
  if (Error readError; !readFully(fd.get(), data.get(), size, &readError)) {
    return failure(error, Code::Unreadable, kIncompleteReadMessage, readError.systemErrno);
  }
  // Tries to read one byte past the expected size. Zero means the file ends there; one byte means
  // it has grown since fstat, and a read error is refused in the same way.
  std::uint8_t extra = 0;
  ssize_t more = 0;
  do {
    // A signal can interrupt the read before it delivers anything, which says nothing about the
    // file, so it is repeated.
    more = ::read(fd.get(), &extra, 1);
  } while (more < 0 && errno == EINTR);
  if (more != 0) return failure(error, Code::Unreadable, kGrewMessage);
  // Everything is in memory now, so the descriptor need not stay open during hashing and
  // descrambling.
  fd.reset();
  return validate(Bytes(data.get(), size), sensorSerial, authorizedSHA256, table, error);
}

OstrelCalibrationProfile::Pointer OstrelCalibrationProfileReader::validate(Bytes data, std::string_view sensorSerial,
                                                                           std::string_view authorizedSHA256,
                                                                           const OstrelKnownProfileTable& table,
                                                                           Error* error) {
  // The geometry is fixed to the real sensor here, so no caller of the profile can choose another.
  std::optional<CheckedCalibrationFile> checked =
      checkCalibrationFile(data, sensorSerial, authorizedSHA256, table, qcf::kSensorGeometry, error);
  // The check has already filled in the error, and setting it again would lose the specific
  // reason.
  if (!checked) return nullptr;
  // The serial and digest are copied because the views belong to the caller, while the large
  // buffers are moved. The decoded meta record is not kept; its serial has already been matched
  // with sensorSerial. The stored digest is the authorized one, which the file's own hash was
  // found to equal.
  return std::make_shared<const OstrelCalibrationProfile>(
      OstrelCalibrationProfile::ConstructionToken(), std::string(sensorSerial), std::string(authorizedSHA256),
      std::move(checked->decodedMaskCodes), std::move(checked->decodedDarkCoefficients),
      std::move(checked->decodedGainCoefficients), std::move(checked->opaqueWGAPPayload),
      std::move(checked->maskCounts), std::move(checked->interpolationColumns), checked->repairTargetCount);
}

OstrelCalibrationProfile::Pointer OstrelCalibrationProfile::profileAtURL(const std::filesystem::path& path,
                                                                         std::string_view sensorSerial,
                                                                         std::string_view authorizedSHA256,
                                                                         Error* error) {
  // Passing the table explicitly selects the overload below, which does the work.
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
  // Checked here although validate would check again: a wrong length in bytes handed over by a
  // caller is a bad argument, whereas checkCalibrationFile would report it as unreadable, a file
  // that changed size.
  if (!isCalibrationSensorSerial(sensorSerial) || authorizedSHA256.size() != 64 ||
      !qcf::isSupportedFileLength(data.size())) {
    fail(error, Code::InvalidArguments, kBadArgumentsMessage);
    return nullptr;
  }
  return OstrelCalibrationProfileReader::validate(data, sensorSerial, authorizedSHA256, table, error);
}

OstrelCalibrationProfile::Pointer OstrelCalibrationProfile::profileAtURL(const std::filesystem::path& path,
                                                                         std::string_view sensorSerial, Error* error) {
  clearError(error);
  // An unlisted serial is refused here, before the file is opened.
  const std::optional<std::string> digest = expectedSHAForSensorSerial(sensorSerial);
  if (!digest) {
    fail(error, Code::InvalidArguments, kUnknownProfileMessage);
    return nullptr;
  }
  // The callee gets a view of the digest string, which lives until this call returns.
  return profileAtURL(path, sensorSerial, *digest, error);
}

OstrelCalibrationProfile::Pointer OstrelCalibrationProfile::profileWithData(Bytes data, std::string_view sensorSerial,
                                                                            Error* error) {
  clearError(error);
  // The lookup comes before any look at the data, so an unlisted serial is reported as an unknown
  // profile even when the length is wrong too.
  const std::optional<std::string> digest = expectedSHAForSensorSerial(sensorSerial);
  if (!digest) {
    fail(error, Code::InvalidArguments, kUnknownProfileMessage);
    return nullptr;
  }
  return profileWithData(data, sensorSerial, *digest, error);
}

// Serials come in the order of the table's rows, as copies; an empty table gives an empty list.
std::vector<std::string> OstrelCalibrationProfile::knownSensorSerials(const OstrelKnownProfileTable& table) {
  std::vector<std::string> serials;
  for (const OstrelKnownProfileRow& row : table.rows) serials.push_back(row.sensorSerial);
  return serials;
}

// Returns a copy, so the result does not depend on the table's lifetime. An unlisted serial gives
// no value rather than an empty string, which is how the overloads without a digest recognise it.
std::optional<std::string> OstrelCalibrationProfile::expectedSHAForSensorSerial(std::string_view sensorSerial,
                                                                                const OstrelKnownProfileTable& table) {
  const OstrelKnownProfileRow* row = table.rowForSerial(sensorSerial);
  if (row == nullptr) return std::nullopt;
  return row->fileSHA256;
}

// This is the table's figure, available without loading a file. A file that matches its row in
// serial and digest must reach the same count to pass validation.
std::optional<std::uint64_t> OstrelCalibrationProfile::expectedRepairTargetCountForSensorSerial(
    std::string_view sensorSerial, const OstrelKnownProfileTable& table) {
  const OstrelKnownProfileRow* row = table.rowForSerial(sensorSerial);
  if (row == nullptr) return std::nullopt;
  return row->repairTargetCount;
}

std::optional<std::uint64_t> OstrelCalibrationProfile::expectedExcludedCornerPixelCountForSensorSerial(
    std::string_view sensorSerial, const OstrelKnownProfileTable& table) {
  // The row only decides whether there is an answer. The number comes from the sensor's geometry
  // and is the same for each listed serial.
  if (table.rowForSerial(sensorSerial) == nullptr) return std::nullopt;
  return qcf::kExcludedCornerPixelCount;
}

}  // namespace ostrel
