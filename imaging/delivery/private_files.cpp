/*
 * Writes private files into new folders and opens, checks, synchronises and closes the folders
 * they live in. Work goes through open descriptors and the FileOperations passed in, apart from
 * the real-path lookup, which calls the system directly. fillNewPrivateFolder ties the parts
 * together: open the folder, set its mode, write each file, then synchronise and close from the
 * inside out. Failures are reported through Error with the errno of the failing step.
 */
#include "imaging/delivery/private_files.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/system_error.h"

namespace ostrel {
namespace {

// O_NOFOLLOW refuses a symbolic link as the last path component, and O_DIRECTORY refuses anything
// that is not a folder.
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Callers set errno to 0 before the operation, so a failure that sets no errno yields the fallback
// instead of a stale code.
int errnoOr(int fallback) { return errno != 0 ? errno : fallback; }

PrivateWriteStep writeStepOf(PrivateFileStep step) {
  switch (step) {
    case PrivateFileStep::create:
      return PrivateWriteStep::Create;
    case PrivateFileStep::secure:
      return PrivateWriteStep::Secure;
    case PrivateFileStep::write:
      return PrivateWriteStep::Write;
    case PrivateFileStep::synchronize:
      return PrivateWriteStep::Synchronize;
    case PrivateFileStep::close:
      return PrivateWriteStep::Close;
    case PrivateFileStep::none:
    case PrivateFileStep::synchronizeFolder:
      break;
  }
  return PrivateWriteStep::None;
}

}  // namespace

bool writeNewPrivateFileInFolder(int folderFd, std::string_view name, Bytes bytes, Error* error, FileOperations& files,
                                 PrivateWriteStep* failedStep) {
  if (failedStep != nullptr) *failedStep = PrivateWriteStep::None;
  PrivateFileStep step = PrivateFileStep::none;
  // Only the file is synchronised here; making its name durable in the folder is left to the
  // caller, which can do that once after several files.
  if (writeNewPrivateFile(folderFd, name, bytes, FileSync::fileOnly, error, files, &step)) return true;
  if (failedStep != nullptr) *failedStep = writeStepOf(step);
  // The common writer says "Bytes could not be written."; deliveries keep
  // their own wording for that step.
  if (step == PrivateFileStep::write && error != nullptr) error->message = "The private file could not be written.";
  return false;
}

// The new folder must already exist in the destination. On early failure destinationFd is still
// open in the caller's hands, and files already written stay where they are, since nothing here
// removes them.
bool fillNewPrivateFolder(UniqueFd& destinationFd, std::string_view folderName,
                          std::span<const PrivateFileContent> contents, Error* error, FileOperations& files) {
  clearError(error);
  errno = 0;
  UniqueFd folderFd = openFolderAt(destinationFd.get(), folderName, files);
  if (!folderFd) return failSystem(error, errnoOr(EIO), "The new private folder could not be opened.");
  errno = 0;
  // Set through the descriptor rather than the name, so the mode lands on the very folder that was
  // opened.
  if (files.fchmod(folderFd.get(), kPrivateFolderMode) != 0) {
    return failSystem(error, errnoOr(EIO), "The new private folder could not be secured.");
  }
  for (const PrivateFileContent& content : contents) {
    if (!writeNewPrivateFileInFolder(folderFd.get(), content.name, content.bytes, error, files)) return false;
  }
  // Order matters: the inner folder is synchronised first, so its file names are durable before
  // the destination records the folder's own entry. The chain stops at the first failure.
  return synchronizeFolder(folderFd.get(), error, files) && closeChecked(folderFd, error, files) &&
         synchronizeFolder(destinationFd.get(), error, files) && closeChecked(destinationFd, error, files);
}

UniqueFd openFolderAt(int parentFd, std::string_view name, FileOperations& files) {
  // A string_view need not end in NUL, so the name is copied before c_str() is passed on.
  const std::string folderName(name);
  return UniqueFd(files.openAt(parentFd, folderName.c_str(), kFolderOpenFlags, 0));
}

UniqueFd openLocalDirectory(const std::filesystem::path& path, Error* error, FileOperations& files) {
  clearError(error);
  if (path.empty() || !path.is_absolute()) {
    failSystem(error, EINVAL, "The folder path is not absolute.");
    return UniqueFd();
  }
  errno = 0;
  UniqueFd fd(files.openAt(AT_FDCWD, path.c_str(), kFolderOpenFlags, 0));
  if (!fd) {
    failSystem(error, errnoOr(EIO), "The folder could not be opened.");
    return UniqueFd();
  }
  errno = 0;
  switch (files.volumeLocality(fd.get())) {
    case VolumeLocality::Local:
      return fd;
    case VolumeLocality::NotLocal:
      failSystem(error, EINVAL, "The folder is not on a local volume.");
      return UniqueFd();
    case VolumeLocality::QueryFailed:
      failSystem(error, errnoOr(EIO), "The folder's volume could not be examined.");
      return UniqueFd();
  }
  // Reached only if the locality is none of the three values named above.
  failSystem(error, EIO, "The folder's volume could not be examined.");
  return UniqueFd();
}

std::optional<std::filesystem::path> realPathForDescriptor(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  // readlink cuts a long target short without an error and adds no NUL. A result that fills all
  // 4096 bytes may be cut, so it is refused.
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  if (target.front() != '/') return std::nullopt;
  // A removed or moved-away folder reads back as a stale name; only a path
  // that still leads to the very same folder is its real path.
  struct stat byDescriptor {
  }, byPath{};
  if (::fstat(fd, &byDescriptor) != 0 || ::stat(target.c_str(), &byPath) != 0) return std::nullopt;
  if (byDescriptor.st_dev != byPath.st_dev || byDescriptor.st_ino != byPath.st_ino) return std::nullopt;
  return std::filesystem::path(target);
}

// Compares text only, so both paths must already be in the same normal form, without a trailing
// slash. "/data/a" contains "/data/a/b" but not "/data/ab", because the character after the prefix
// must be a slash. The root needs its own case, as its prefix already ends in one.
bool pathContainsPath(const std::filesystem::path& folder, const std::filesystem::path& other) {
  const std::string folderText = folder.string();
  const std::string otherText = other.string();
  if (folderText == "/") return !otherText.empty() && otherText.front() == '/';
  if (otherText == folderText) return true;
  return otherText.size() > folderText.size() && otherText.compare(0, folderText.size(), folderText) == 0 &&
         otherText[folderText.size()] == '/';
}

bool synchronizeFolder(int folderFd, Error* error, FileOperations& files) {
  errno = 0;
  if (files.fsync(folderFd) == 0) return true;
  return failSystem(error, errnoOr(EIO), "The folder could not be synchronised.");
}

bool closeChecked(UniqueFd& fd, Error* error, FileOperations& files) {
  if (!fd) return failSystem(error, EBADF, "There was no open descriptor to close.");
  errno = 0;
  // The descriptor is released whatever close reports: retrying a failed
  // close on Linux could close a descriptor reused by another thread.
  if (files.close(fd.release()) == 0) return true;
  return failSystem(error, errnoOr(EIO), "The descriptor could not be closed.");
}

}  // namespace ostrel
