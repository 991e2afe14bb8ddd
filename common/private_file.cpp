/*
 * Creates a new file under an open folder and fills it in a fixed order: create, set the mode,
 * write, sync the file, close, sync the folder. The first failure ends the sequence, and the
 * UniqueFd then gives up a descriptor that is still open. System calls on the file go through the
 * FileOperations passed in, so a caller can substitute them.
 */
#include "common/private_file.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "common/system_error.h"

namespace ostrel {
namespace {

constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// Callers set errno to 0 before the system call, so a value left by an earlier call is not
// reported as the cause.
int errnoOr(int fallback) { return errno != 0 ? errno : fallback; }

bool failAt(Error* error, PrivateFileStep* failedStep, PrivateFileStep step, int number, std::string message) {
  if (failedStep != nullptr) *failedStep = step;
  return failSystem(error, number, std::move(message));
}

}  // namespace

UniqueFd createPrivateFile(int folderFd, std::string_view name, Error* error, FileOperations& files,
                           PrivateFileStep* failedStep) {
  clearError(error);
  // Reset at the start, so a variable reused from an earlier call reads none after success.
  if (failedStep != nullptr) *failedStep = PrivateFileStep::none;
  // A string_view need not end in a NUL, which the C string for openAt must.
  const std::string fileName(name);
  errno = 0;
  UniqueFd fd(files.openAt(folderFd, fileName.c_str(), kNewFileFlags, kPrivateFileMode));
  if (!fd) {
    failAt(error, failedStep, PrivateFileStep::create, errnoOr(EIO), "The private file could not be created.");
    return UniqueFd();
  }
  errno = 0;
  if (files.fchmod(fd.get(), kPrivateFileMode) != 0) {
    failAt(error, failedStep, PrivateFileStep::secure, errnoOr(EIO), "The private file could not be secured.");
    return UniqueFd();
  }
  return fd;
}

bool writeNewPrivateFile(int folderFd, std::string_view name, Bytes bytes, FileSync sync, Error* error,
                         FileOperations& files, PrivateFileStep* failedStep) {
  UniqueFd fd = createPrivateFile(folderFd, name, error, files, failedStep);
  if (!fd) return false;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!writeAllBytes(fd.get(), text, error, files)) {
    // writeAllBytes knows only a descriptor and reports no step, so it is recorded here;
    // createPrivateFile has already recorded its own.
    if (failedStep != nullptr) *failedStep = PrivateFileStep::write;
    return false;
  }
  errno = 0;
  if (sync != FileSync::none && files.fsync(fd.get()) != 0) {
    return failAt(error, failedStep, PrivateFileStep::synchronize, errnoOr(EIO),
                  "The private file could not be synchronised.");
  }
  errno = 0;
  // The descriptor is released whatever close reports: retrying a failed
  // close on Linux could close a descriptor reused by another thread.
  if (files.close(fd.release()) != 0) {
    return failAt(error, failedStep, PrivateFileStep::close, errnoOr(EIO), "The descriptor could not be closed.");
  }
  errno = 0;
  // Syncing a file does not ensure that its folder entry reaches the disk. The folder comes last,
  // once the contents are durable.
  if (sync == FileSync::fileAndFolder && files.fsync(folderFd) != 0) {
    return failAt(error, failedStep, PrivateFileStep::synchronizeFolder, errnoOr(EIO),
                  "The folder could not be synchronised.");
  }
  return true;
}

bool writeAllBytes(int fd, std::string_view bytes, Error* error, FileOperations& files) {
  clearError(error);
  while (!bytes.empty()) {
    // Cleared on each pass: a leftover EINTR would make a failure that sets no errno look like
    // another interruption and repeat the write.
    errno = 0;
    const ssize_t written = files.write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return failSystem(error, errnoOr(EIO), "Bytes could not be written.");
    }
    // Bytes remain at this point, so trying again after no progress could loop forever.
    if (written == 0) return failSystem(error, EIO, "A write made no progress.");
    // After 4 of 10 bytes are written, the next pass offers the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace ostrel
