#include "imaging/delivery/single_image_publication.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/system_error.h"
#include "common/timestamp.h"
#include "common/unique_fd.h"
#include "imaging/delivery/gray_image_encoder.h"
#include "imaging/delivery/private_files.h"

namespace ostrel {
namespace {

using Code = OstrelCaptureDeliveryErrorCode;

constexpr std::string_view kPrivateCopyStem = "exported-image";
constexpr std::string_view kStagingName = "complete-image";
// The staging file in a capture folder without unnamed files: "." and the
// published name's stem, and no image extension, so that a watcher looking
// for images passes it over.
constexpr std::string_view kHiddenStagingPrefix = ".";
constexpr std::string_view kHiddenStagingSuffix = ".staging";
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
// A publish refused for another cause (a read-only or full capture folder, no
// permission) names that cause instead.
constexpr std::string_view kPublishFailedBefore = "The image could not be published into the capture folder (";
constexpr std::string_view kPublishFailedAfter = "). Its private backup is preserved; do not repeat the exposure.";
constexpr const char* kCompletionUnconfirmed =
    "The image was published, but its completion record could not be confirmed. It may already have been imported. "
    "Do not retry automatically or repeat the exposure.";

int errnoOr(int fallback) { return errno != 0 ? errno : fallback; }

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

// Whether anything (a file, a link, a folder) has `name` in `folderFd`.
[[nodiscard]] bool nameExists(int folderFd, const std::string& name) {
  struct stat status {};
  return ::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

[[nodiscard]] std::optional<dev_t> deviceOf(int fd, FileOperations& files) {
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
// `renameFailed` tells a failed publish (the rename) from a failed staging.
[[nodiscard]] bool publishThroughStagingFolder(int stagingFd, int captureFd, const std::filesystem::path& capturePath,
                                               const std::string& publishedName, Bytes encoded, FileOperations& files,
                                               bool* renameFailed, Error* error) {
  *renameFailed = false;
  const auto stagingPath = realPathForDescriptor(stagingFd);
  if (!stagingPath || pathContainsPath(capturePath, *stagingPath)) {
    return failSystem(error, EINVAL, "The staging folder lies inside the capture folder.");
  }
  const auto captureDevice = deviceOf(captureFd, files);
  const auto stagingDevice = deviceOf(stagingFd, files);
  if (!captureDevice || !stagingDevice) {
    return failSystem(error, errnoOr(EIO), "A folder's volume could not be examined.");
  }
  if (*captureDevice != *stagingDevice) return failSystem(error, EXDEV, "The staging folder is on another volume.");
  errno = 0;
  if (files.fchmod(stagingFd, kPrivateFolderMode) != 0) {
    return failSystem(error, errnoOr(EIO), "The staging folder could not be secured.");
  }
  if (!writeNewPrivateFileInFolder(stagingFd, kStagingName, encoded, error, files) ||
      !synchronizeFolder(stagingFd, error, files)) {
    return false;
  }
  *renameFailed = !renameExclusively(stagingFd, kStagingName, captureFd, publishedName, error, files);
  return !*renameFailed;
}

// Every byte to `fd`, retrying interrupted and partial writes, then fsync.
[[nodiscard]] bool writeAllAndSynchronize(int fd, Bytes encoded, FileOperations& files, Error* error) {
  std::size_t written = 0;
  while (written < encoded.size()) {
    errno = 0;
    const ssize_t count = files.write(fd, encoded.data() + written, encoded.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return failSystem(error, errnoOr(EIO), "The staging file could not be written.");
    written += static_cast<std::size_t>(count);
  }
  errno = 0;
  if (files.fsync(fd) != 0) return failSystem(error, errnoOr(EIO), "The staging file could not be synchronised.");
  return true;
}

// Publication where the capture folder's file system has no unnamed files
// (vfat, exfat: a USB drive): the image is written under a hidden name
// without an image extension in the capture folder, created exclusively,
// synchronised and then renamed exclusively. Any failure after the file was
// created removes it again, so nothing is left behind.
[[nodiscard]] bool publishThroughHiddenStagingFile(int captureFd, const std::string& publishedName,
                                                   const std::string& stagingName, Bytes encoded,
                                                   FileOperations& files, bool* renameFailed, Error* error) {
  *renameFailed = false;
  errno = 0;
  UniqueFd fd(files.openAt(captureFd, stagingName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           kPrivateFileMode));
  if (!fd) return failSystem(error, errnoOr(EIO), "The staging file could not be created.");
  auto removeStagingFile = [&] { static_cast<void>(files.unlinkAt(captureFd, stagingName.c_str(), 0)); };
  errno = 0;
  // These file systems take their modes from the mount and refuse (EPERM) a
  // mode they cannot express; the file was created 0600 where modes exist.
  if (files.fchmod(fd.get(), kPrivateFileMode) != 0 && errno != EPERM) {
    const int number = errnoOr(EIO);
    removeStagingFile();
    return failSystem(error, number, "The staging file could not be secured.");
  }
  if (!writeAllAndSynchronize(fd.get(), encoded, files, error) || !closeChecked(fd, error, files)) {
    removeStagingFile();
    return false;
  }
  if (!renameExclusively(captureFd, stagingName, captureFd, publishedName, error, files)) {
    *renameFailed = true;
    removeStagingFile();
    return false;
  }
  return true;
}

// Publication when the archive lies on another volume: an unnamed temporary
// file in the capture folder (invisible to a watcher), written, synchronised
// and then linked under its final name, which fails rather than replace.
// Where the file system has no unnamed files, a hidden staging file instead.
[[nodiscard]] bool publishThroughTemporaryFile(int captureFd, const std::string& publishedName,
                                               const std::string& stagingName, Bytes encoded, FileOperations& files,
                                               bool* linkFailed, Error* error) {
  *linkFailed = false;
  errno = 0;
  UniqueFd fd(files.openAt(captureFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kPrivateFileMode));
  if (!fd) {
    const int number = errnoOr(EIO);
    // EOPNOTSUPP: a file system without unnamed files; EISDIR: a kernel
    // without them, which takes the flag for a folder open.
    if (number == EOPNOTSUPP || number == EISDIR) {
      return publishThroughHiddenStagingFile(captureFd, publishedName, stagingName, encoded, files, linkFailed,
                                             error);
    }
    return failSystem(error, number, "The temporary file could not be created.");
  }
  errno = 0;
  if (files.fchmod(fd.get(), kPrivateFileMode) != 0) {
    return failSystem(error, errnoOr(EIO), "The temporary file could not be secured.");
  }
  if (!writeAllAndSynchronize(fd.get(), encoded, files, error)) return false;
  const std::string procPath = "/proc/self/fd/" + std::to_string(fd.get());
  errno = 0;
  if (files.linkAt(AT_FDCWD, procPath.c_str(), captureFd, publishedName.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    *linkFailed = true;
    return failSystem(error, errnoOr(EIO), "The image could not be linked under its name.");
  }
  return true;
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

  // The format.
  const std::string_view extension = OstrelDeliveryImageFormatExtension(formatNumber);
  if (extension.empty()) {
    fail(error, Code::InvalidInput, "Choose JPEG, TIFF or PNG for capture export.");
    return std::nullopt;
  }
  const auto format = static_cast<OstrelDeliveryImageFormat>(formatNumber);

  // Two accessible, separate local folders.
  Error openError;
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
    fail(error, Code::Destination, kFolderRule, openError.systemErrno);
    return std::nullopt;
  }

  // The private archive.
  archiveFd.reset();
  const auto archive = OstrelDeliverCalibratedCapture(result, rawPixels, payload, snapshot, recipe, *archivePath, error,
                                                      partialPath, files);
  if (!archive) return std::nullopt;
  auto failWithArchive = [&](Code code, std::string message, int number) {
    fail(error, code, std::move(message), number);
    if (partialPath != nullptr) *partialPath = *archive;
    return std::nullopt;
  };

  // The published image.
  const std::vector<std::uint8_t> packed = packedSnapshotRows(snapshot);
  const auto encoded =
      encodeGrayImage(packed, static_cast<std::uint32_t>(snapshot.width), static_cast<std::uint32_t>(snapshot.height),
                      8, imageTypeFor(format), publishedImageOptions());
  if (!encoded) {
    return failWithArchive(Code::Encoding,
                           "The calibrated display image could not be encoded. Its private archive is preserved.", 0);
  }

  // The private copy and the prepared record.
  const std::string publishedName = archive->filename().string() + "." + std::string(extension);
  const std::string privateCopyName = std::string(kPrivateCopyStem) + "." + std::string(extension);
  Json record = publicationRecord(publishedName, *capturePath, *encoded, extension, snapshot,
                                  format == OstrelDeliveryImageFormat::JPEG, privateCopyName);
  const auto preparedText = serializeJSON(record, nullptr);
  if (!preparedText) return failWithArchive(Code::Writing, kBackupFailed, 0);
  Error fileError;
  UniqueFd archiveFolderFd = openLocalDirectory(*archive, &fileError, files);
  if (!archiveFolderFd) return failWithArchive(Code::Writing, kBackupFailed, fileError.systemErrno);
  if (!writeNewPrivateFileInFolder(archiveFolderFd.get(), privateCopyName, *encoded, &fileError, files) ||
      !writeNewPrivateFileInFolder(archiveFolderFd.get(), kPreparedRecordName, asBytes(*preparedText), &fileError,
                                   files) ||
      !synchronizeFolder(archiveFolderFd.get(), &fileError, files)) {
    return failWithArchive(Code::Writing, kBackupFailed, fileError.systemErrno);
  }

  // Staging on the capture folder's volume, then the exclusive publish.
  const auto captureDevice = deviceOf(captureFd.get(), files);
  const auto archiveDevice = deviceOf(archiveFolderFd.get(), files);
  bool publishRefused = false;
  bool published = false;
  if (captureDevice && archiveDevice && *captureDevice == *archiveDevice) {
    UniqueFd stagingFd(::fcntl(archiveFolderFd.get(), F_DUPFD_CLOEXEC, 0));
    if (!stagingFd) return failWithArchive(Code::Writing, kStagingFailed, errno);
    published = publishThroughStagingFolder(stagingFd.get(), captureFd.get(), *capturePath, publishedName, *encoded,
                                            files, &publishRefused, &fileError);
  } else {
    const std::string stagingName =
        std::string(kHiddenStagingPrefix) + archive->filename().string() + std::string(kHiddenStagingSuffix);
    published = publishThroughTemporaryFile(captureFd.get(), publishedName, stagingName, *encoded, files,
                                            &publishRefused, &fileError);
  }
  if (!published && !publishRefused) return failWithArchive(Code::Writing, kStagingFailed, fileError.systemErrno);
  if (!published) {
    const int number = fileError.systemErrno;
    if (number == EEXIST || nameExists(captureFd.get(), publishedName)) {
      return failWithArchive(Code::Writing, kPublishRefused, number);
    }
    return failWithArchive(Code::Writing,
                           std::string(kPublishFailedBefore) + std::strerror(number) + std::string(kPublishFailedAfter),
                           number);
  }

  // The capture folder's entry must be durable. The first failure after the
  // publish is the one reported.
  int unconfirmedErrno = 0;
  const bool captureSynchronized = synchronizeFolder(captureFd.get(), &fileError, files);
  if (!captureSynchronized) unconfirmedErrno = fileError.systemErrno;
  if (!closeChecked(captureFd, &fileError, files) && unconfirmedErrno == 0) unconfirmedErrno = fileError.systemErrno;

  // The completion record.
  record["state"] = "published";
  record["publishedAtUTC"] = currentUTCTimestamp();
  bool completed = false;
  if (const auto completedText = serializeJSON(record, nullptr)) {
    completed = writeNewPrivateFileInFolder(archiveFolderFd.get(), kCompletedRecordName, asBytes(*completedText),
                                            &fileError, files) &&
                synchronizeFolder(archiveFolderFd.get(), &fileError, files);
    if (!completed) unconfirmedErrno = fileError.systemErrno;
  }
  // Whatever was confirmed is on storage already; a failing close changes
  // nothing of it.
  static_cast<void>(closeChecked(archiveFolderFd, nullptr, files));

  // Published, and confirmed only with both the folder entry and the record
  // on storage.
  const std::filesystem::path publishedPath = *capturePath / publishedName;
  if (!captureSynchronized || !completed) {
    fail(error, Code::CompletionUnconfirmed, kCompletionUnconfirmed, unconfirmedErrno);
    if (partialPath != nullptr) *partialPath = publishedPath;
    return std::nullopt;
  }
  return publishedPath;
}

}  // namespace ostrel
