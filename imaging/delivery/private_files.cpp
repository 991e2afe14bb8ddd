#include "imaging/delivery/private_files.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace ostrel {
namespace {

constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

int errnoOr(int fallback) { return errno != 0 ? errno : fallback; }

bool failWith(int* systemErrno, int number) {
  if (systemErrno != nullptr) *systemErrno = number;
  return false;
}

bool failAt(int* systemErrno, PrivateWriteStep* failedStep, PrivateWriteStep step, int number) {
  if (failedStep != nullptr) *failedStep = step;
  return failWith(systemErrno, number);
}

}  // namespace

bool writeNewPrivateFileInFolder(int folderFd, std::string_view name, Bytes bytes, int* systemErrno,
                                 FileOperations& files, PrivateWriteStep* failedStep) {
  using Step = PrivateWriteStep;
  if (systemErrno != nullptr) *systemErrno = 0;
  if (failedStep != nullptr) *failedStep = Step::None;
  const std::string fileName(name);
  errno = 0;
  UniqueFd fd(files.openAt(folderFd, fileName.c_str(), kNewFileFlags, kPrivateFileMode));
  if (!fd) return failAt(systemErrno, failedStep, Step::Create, errnoOr(EIO));
  errno = 0;
  if (files.fchmod(fd.get(), kPrivateFileMode) != 0) return failAt(systemErrno, failedStep, Step::Secure, errnoOr(EIO));

  std::size_t written = 0;
  while (written < bytes.size()) {
    errno = 0;
    const ssize_t count = files.write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return failAt(systemErrno, failedStep, Step::Write, errnoOr(EIO));
    written += static_cast<std::size_t>(count);
  }
  errno = 0;
  if (files.fsync(fd.get()) != 0) return failAt(systemErrno, failedStep, Step::Synchronize, errnoOr(EIO));
  const int closeError = closeChecked(fd, files);
  if (closeError != 0) return failAt(systemErrno, failedStep, Step::Close, closeError);
  return true;
}

int fillNewPrivateFolder(UniqueFd& destinationFd, std::string_view folderName,
                         std::span<const PrivateFileContent> contents, FileOperations& files) {
  errno = 0;
  UniqueFd folderFd = openFolderAt(destinationFd.get(), folderName, files);
  if (!folderFd) return errnoOr(EIO);
  errno = 0;
  if (files.fchmod(folderFd.get(), kPrivateFolderMode) != 0) return errnoOr(EIO);
  int number = 0;
  for (const PrivateFileContent& content : contents) {
    if (!writeNewPrivateFileInFolder(folderFd.get(), content.name, content.bytes, &number, files)) return number;
  }
  if ((number = synchronizeFolder(folderFd.get(), files)) != 0) return number;
  if ((number = closeChecked(folderFd, files)) != 0) return number;
  if ((number = synchronizeFolder(destinationFd.get(), files)) != 0) return number;
  return closeChecked(destinationFd, files);
}

UniqueFd openFolderAt(int parentFd, std::string_view name, FileOperations& files) {
  const std::string folderName(name);
  return UniqueFd(files.openAt(parentFd, folderName.c_str(), kFolderOpenFlags, 0));
}

UniqueFd openLocalDirectory(const std::filesystem::path& path, int* systemErrno, FileOperations& files) {
  if (systemErrno != nullptr) *systemErrno = 0;
  if (path.empty() || !path.is_absolute()) {
    failWith(systemErrno, EINVAL);
    return UniqueFd();
  }
  errno = 0;
  UniqueFd fd(files.openAt(AT_FDCWD, path.c_str(), kFolderOpenFlags, 0));
  if (!fd) {
    failWith(systemErrno, errnoOr(EIO));
    return UniqueFd();
  }
  errno = 0;
  switch (files.volumeLocality(fd.get())) {
    case VolumeLocality::Local:
      return fd;
    case VolumeLocality::NotLocal:
      failWith(systemErrno, EINVAL);
      return UniqueFd();
    case VolumeLocality::QueryFailed:
      failWith(systemErrno, errnoOr(EIO));
      return UniqueFd();
  }
  return UniqueFd();
}

std::optional<std::filesystem::path> realPathForDescriptor(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  if (target.front() != '/') return std::nullopt;
  // A removed or moved-away folder reads back as a stale name; only a path
  // that still leads to the very same folder is its real path.
  struct stat byDescriptor {}, byPath {};
  if (::fstat(fd, &byDescriptor) != 0 || ::stat(target.c_str(), &byPath) != 0) return std::nullopt;
  if (byDescriptor.st_dev != byPath.st_dev || byDescriptor.st_ino != byPath.st_ino) return std::nullopt;
  return std::filesystem::path(target);
}

bool pathContainsPath(const std::filesystem::path& folder, const std::filesystem::path& other) {
  const std::string folderText = folder.string();
  const std::string otherText = other.string();
  if (folderText == "/") return !otherText.empty() && otherText.front() == '/';
  if (otherText == folderText) return true;
  return otherText.size() > folderText.size() && otherText.compare(0, folderText.size(), folderText) == 0 &&
         otherText[folderText.size()] == '/';
}

int synchronizeFolder(int folderFd, FileOperations& files) {
  errno = 0;
  return files.fsync(folderFd) == 0 ? 0 : errnoOr(EIO);
}

int closeChecked(UniqueFd& fd, FileOperations& files) {
  if (!fd) return EBADF;
  errno = 0;
  // The descriptor is released whatever close reports: retrying a failed
  // close on Linux could close a descriptor reused by another thread.
  return files.close(fd.release()) == 0 ? 0 : errnoOr(EIO);
}

}  // namespace ostrel
