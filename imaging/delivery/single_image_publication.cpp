#include "imaging/delivery/single_image_publication.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/timestamp.h"
#include "common/unique_fd.h"
#include "imaging/delivery/gray_image_encoder.h"
#include "imaging/delivery/private_files.h"

namespace ostrel {
namespace {

using Code = OstrelCaptureDeliveryErrorCode;

constexpr std::string_view kPrivateCopyStem = "exported-image";
constexpr std::string_view kStagingName = "complete-image";
constexpr std::string_view kPreparedRecordName = "publication-prepared.json";
constexpr std::string_view kCompletedRecordName = "publication-completed.json";

constexpr const char* kFolderRule =
    "Capture export and private archive must be accessible, separate local folders. Neither may contain the other.";
constexpr const char* kBackupFailed =
    "The private export backup could not be saved. Nothing was published to the capture folder.";
constexpr const char* kStagingFailed =
    "Safe staging outside the capture folder failed. The private image is preserved; nothing was published.";
constexpr const char* kPublishRefused =
    "The image could not be published without overwriting an existing file. Its private backup is preserved; do not "
    "repeat the exposure.";
constexpr const char* kCompletionUnconfirmed =
    "The image was published, but its completion record could not be confirmed. It may already have been imported. "
    "Do not retry automatically or repeat the exposure.";

bool failDelivery(Error* error, Code code, std::string message, int systemErrno = 0) {
  return fail(error, OstrelCaptureDeliveryErrorDomain, static_cast<int>(code), std::move(message), systemErrno);
}

// Every format states orientation 1 (top-left); JPEG at full quality, TIFF
// uncompressed (the encoder's only TIFF form).
GrayImageOptions publishedImageOptions() {
  GrayImageOptions options;
  options.writeOrientation = true;
  options.jpegQuality = 100;
  return options;
}

OstrelGrayImageType imageTypeFor(OstrelDeliveryImageFormat format) {
  switch (format) {
    case OstrelDeliveryImageFormat::JPEG:
      return OstrelGrayImageType::JPEG;
    case OstrelDeliveryImageFormat::TIFF:
      return OstrelGrayImageType::TIFF;
    case OstrelDeliveryImageFormat::PNG:
      break;
  }
  return OstrelGrayImageType::PNG;
}

std::optional<dev_t> deviceOf(int fd, FileOperations& files) {
  struct stat status {};
  if (files.fstat(fd, &status) != 0) return std::nullopt;
  return status.st_dev;
}

Json publicationRecord(const std::string& fileName, const std::filesystem::path& destinationFolder,
                       const std::vector<std::uint8_t>& encoded, std::string_view extension,
                       const OstrelDisplaySnapshot& snapshot, bool lossy, const std::string& privateCopyName) {
  return Json{
      {"schema", "ostrel-single-image-publication"},
      {"schemaVersion", 1},
      {"state", "prepared-not-published"},
      {"filename", fileName},
      {"destinationFolder", destinationFolder.string()},
      {"sha256", lowercaseSHA256Hex(encoded)},
      {"bytes", encoded.size()},
      {"format", extension},
      {"pixelStage", "calibrated-display"},
      {"bitsPerSample", 8},
      {"width", snapshot.width},
      {"height", snapshot.height},
      {"lossy", lossy ? 1 : 0},
      {"privateEncodedCopy", privateCopyName},
      {"clinicalValidationEstablished", false},
      {"consumerImportVerified", false},
      {"automaticRetryAllowed", false},
  };
}

// Publication through a staging folder on the capture folder's volume: write
// and synchronise "complete-image" there, then rename it exclusively.
// Returns 0, or the error with `refused` telling a failed publish (the
// rename) from a failed staging.
int publishThroughStagingFolder(int stagingFd, int captureFd, const std::filesystem::path& capturePath,
                                const std::string& publishedName, Bytes encoded, FileOperations& files,
                                bool* renameFailed) {
  *renameFailed = false;
  const auto stagingPath = realPathForDescriptor(stagingFd);
  if (!stagingPath || pathContainsPath(capturePath, *stagingPath)) return EINVAL;
  const auto captureDevice = deviceOf(captureFd, files);
  const auto stagingDevice = deviceOf(stagingFd, files);
  if (!captureDevice || !stagingDevice) return errno != 0 ? errno : EIO;
  if (*captureDevice != *stagingDevice) return EXDEV;
  errno = 0;
  if (files.fchmod(stagingFd, kPrivateFolderMode) != 0) return errno != 0 ? errno : EIO;
  int number = 0;
  if (!writeNewPrivateFileInFolder(stagingFd, kStagingName, encoded, &number, files)) return number;
  if ((number = synchronizeFolder(stagingFd, files)) != 0) return number;
  number = renameExclusively(stagingFd, kStagingName, captureFd, publishedName, files);
  *renameFailed = number != 0;
  return number;
}

// Publication when the archive lies on another volume: an unnamed temporary
// file in the capture folder (invisible to a watcher), written, synchronised
// and then linked under its final name, which fails rather than replace.
int publishThroughTemporaryFile(int captureFd, const std::string& publishedName, Bytes encoded, FileOperations& files,
                                bool* linkFailed) {
  *linkFailed = false;
  errno = 0;
  UniqueFd fd(files.openAt(captureFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kPrivateFileMode));
  if (!fd) return errno != 0 ? errno : EIO;
  errno = 0;
  if (files.fchmod(fd.get(), kPrivateFileMode) != 0) return errno != 0 ? errno : EIO;
  std::size_t written = 0;
  while (written < encoded.size()) {
    errno = 0;
    const ssize_t count = files.write(fd.get(), encoded.data() + written, encoded.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return errno != 0 ? errno : EIO;
    written += static_cast<std::size_t>(count);
  }
  errno = 0;
  if (files.fsync(fd.get()) != 0) return errno != 0 ? errno : EIO;
  const std::string procPath = "/proc/self/fd/" + std::to_string(fd.get());
  errno = 0;
  if (files.linkAt(AT_FDCWD, procPath.c_str(), captureFd, publishedName.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    *linkFailed = true;
    return errno != 0 ? errno : EIO;
  }
  return 0;
}

}  // namespace

std::string_view OstrelDeliveryImageFormatExtension(int format) {
  switch (format) {
    case static_cast<int>(OstrelDeliveryImageFormat::JPEG):
      return "jpg";
    case static_cast<int>(OstrelDeliveryImageFormat::TIFF):
      return "tif";
    case static_cast<int>(OstrelDeliveryImageFormat::PNG):
      return "png";
    default:
      return {};
  }
}

std::optional<std::filesystem::path> OstrelDeliverSingleCalibratedImage(
    const OstrelExperimentalCalibrationResult* result, Bytes rawPixels, Bytes payload,
    const OstrelDisplaySnapshot& snapshot, const Json& recipe, const std::filesystem::path& captureFolder,
    const std::filesystem::path& archiveFolder, int formatNumber, Error* error, std::filesystem::path* partialPath,
    FileOperations& files) {
  clearError(error);
  if (partialPath != nullptr) partialPath->clear();

  // 1. Format.
  const std::string_view extension = OstrelDeliveryImageFormatExtension(formatNumber);
  if (extension.empty()) {
    failDelivery(error, Code::InvalidInput, "Choose JPEG, TIFF or PNG for capture export.");
    return std::nullopt;
  }
  const auto format = static_cast<OstrelDeliveryImageFormat>(formatNumber);

  // 2. Two accessible, separate local folders.
  int openError = 0;
  UniqueFd captureFd = openLocalDirectory(captureFolder, &openError, files);
  UniqueFd archiveFd;
  if (captureFd) archiveFd = openLocalDirectory(archiveFolder, &openError, files);
  std::optional<std::filesystem::path> capturePath;
  std::optional<std::filesystem::path> archivePath;
  if (captureFd && archiveFd) {
    capturePath = realPathForDescriptor(captureFd.get());
    archivePath = realPathForDescriptor(archiveFd.get());
  }
  if (!capturePath || !archivePath || pathContainsPath(*capturePath, *archivePath) ||
      pathContainsPath(*archivePath, *capturePath)) {
    failDelivery(error, Code::Destination, kFolderRule, openError);
    return std::nullopt;
  }

  // 3. The private archive.
  archiveFd.reset();
  const auto archive = OstrelDeliverCalibratedCapture(result, rawPixels, payload, snapshot, recipe, *archivePath,
                                                      error, partialPath, files);
  if (!archive) return std::nullopt;
  auto failWithArchive = [&](Code code, const char* message, int number) {
    failDelivery(error, code, message, number);
    if (partialPath != nullptr) *partialPath = *archive;
    return std::nullopt;
  };

  // 4. The published image.
  const std::vector<std::uint8_t> packed = packedSnapshotRows(snapshot);
  const auto encoded =
      encodeGrayImage(packed, static_cast<std::uint32_t>(snapshot.width), static_cast<std::uint32_t>(snapshot.height),
                      8, imageTypeFor(format), publishedImageOptions());
  if (!encoded) {
    return failWithArchive(Code::Encoding,
                           "The calibrated display image could not be encoded. Its private archive is preserved.", 0);
  }

  // 5. Private copy and the prepared record.
  const std::string publishedName = archive->filename().string() + "." + std::string(extension);
  const std::string privateCopyName = std::string(kPrivateCopyStem) + "." + std::string(extension);
  Json record = publicationRecord(publishedName, *capturePath, *encoded, extension, snapshot,
                                  format == OstrelDeliveryImageFormat::JPEG, privateCopyName);
  const auto preparedText = serializeJSON(record, nullptr);
  if (!preparedText) return failWithArchive(Code::Writing, kBackupFailed, 0);
  int number = 0;
  UniqueFd archiveFolderFd = openLocalDirectory(*archive, &number, files);
  if (!archiveFolderFd) return failWithArchive(Code::Writing, kBackupFailed, number);
  if (!writeNewPrivateFileInFolder(archiveFolderFd.get(), privateCopyName, *encoded, &number, files) ||
      !writeNewPrivateFileInFolder(archiveFolderFd.get(), kPreparedRecordName, asBytes(*preparedText), &number,
                                   files) ||
      (number = synchronizeFolder(archiveFolderFd.get(), files)) != 0) {
    return failWithArchive(Code::Writing, kBackupFailed, number);
  }

  // 6-8. Staging on the capture folder's volume, then the exclusive publish.
  const auto captureDevice = deviceOf(captureFd.get(), files);
  const auto archiveDevice = deviceOf(archiveFolderFd.get(), files);
  bool publishRefused = false;
  if (captureDevice && archiveDevice && *captureDevice == *archiveDevice) {
    UniqueFd stagingFd(::fcntl(archiveFolderFd.get(), F_DUPFD_CLOEXEC, 0));
    if (!stagingFd) return failWithArchive(Code::Writing, kStagingFailed, errno);
    number = publishThroughStagingFolder(stagingFd.get(), captureFd.get(), *capturePath, publishedName, *encoded,
                                         files, &publishRefused);
  } else {
    number = publishThroughTemporaryFile(captureFd.get(), publishedName, *encoded, files, &publishRefused);
  }
  if (number != 0) {
    return failWithArchive(Code::Writing, publishRefused ? kPublishRefused : kStagingFailed, number);
  }

  // 10. The capture folder's entry must be durable.
  int lastError = synchronizeFolder(captureFd.get(), files);
  const bool captureSynchronized = lastError == 0;
  if (const int closeError = closeChecked(captureFd, files); closeError != 0 && lastError == 0) lastError = closeError;

  // 11. The completion record.
  record["state"] = "published";
  record["publishedAtUTC"] = currentUTCTimestamp();
  bool completed = false;
  if (const auto completedText = serializeJSON(record, nullptr)) {
    if (!writeNewPrivateFileInFolder(archiveFolderFd.get(), kCompletedRecordName, asBytes(*completedText), &number,
                                     files)) {
      lastError = number;
    } else if ((number = synchronizeFolder(archiveFolderFd.get(), files)) != 0) {
      lastError = number;
    } else {
      completed = true;
    }
  }
  closeChecked(archiveFolderFd, files);

  // 12.
  const std::filesystem::path publishedPath = *capturePath / publishedName;
  if (!captureSynchronized || !completed) {
    failDelivery(error, Code::CompletionUnconfirmed, kCompletionUnconfirmed, lastError);
    if (partialPath != nullptr) *partialPath = publishedPath;
    return std::nullopt;
  }
  return publishedPath;
}

}  // namespace ostrel
