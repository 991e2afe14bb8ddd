/*
 * Moves exact byte counts through descriptors and loads whole regular files within a size limit.
 * The file readers narrow down to readRegularFileAt, which opens, examines, reads and then probes
 * for the end on one descriptor. The size taken at the start is binding: a file that turns out
 * shorter or longer is refused rather than returned in part.
 */
#include "common/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/system_error.h"
#include "common/unique_fd.h"

namespace ostrel {

// read may return less than asked, so the loop goes on until `length` bytes are in; an end of
// input before that is an error. After a failure the buffer may be partly filled.
bool readFully(int fd, std::uint8_t* buffer, std::size_t length, Error* error) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::read(fd, buffer + done, length - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(error, SmallFileErrorCode::ReadFailed, "The data could not be read.", errno);
    if (got == 0) return fail(error, SmallFileErrorCode::Changed, "The data ended early.");
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool writeFully(int fd, const std::uint8_t* buffer, std::size_t length, Error* error) {
  constexpr const char* kIncompleteWrite = "The data could not be written in full.";
  std::size_t done = 0;
  while (done < length) {
    const ssize_t wrote = ::write(fd, buffer + done, length - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return failSystem(error, errno, kIncompleteWrite);
    // A write of 0 bytes sets no errno, so ENOSPC stands in for one and the loop cannot spin.
    if (wrote == 0) return failSystem(error, ENOSPC, kIncompleteWrite);
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

bool readFully(int fd, std::uint8_t* buffer, std::size_t length) { return readFully(fd, buffer, length, nullptr); }

// Returns 0 on success, else the errno of the failure.
int writeFully(int fd, const std::uint8_t* buffer, std::size_t length) {
  Error error;
  return writeFully(fd, buffer, length, &error) ? 0 : error.systemErrno;
}

std::optional<std::vector<std::uint8_t>> readSmallRegularFileAt(int directoryFd, const std::string& name,
                                                                std::size_t limit, Error* error) {
  // The minimum of 1 refuses an empty file, which readRegularFileAt accepts when given 0.
  return readRegularFileAt(directoryFd, name, 1, limit, error);
}

std::optional<std::vector<std::uint8_t>> readRegularFileAt(int directoryFd, const std::string& name,
                                                           std::size_t minimum, std::size_t limit, Error* error) {
  clearError(error);
  // Without O_NONBLOCK, opening a FIFO would wait for a writer; with it the open returns and the
  // type check refuses the FIFO. O_NOFOLLOW covers only the last component of the name.
  UniqueFd fd(::openat(directoryFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    fail(error, SmallFileErrorCode::OpenFailed, "The file could not be opened.", errno);
    return std::nullopt;
  }
  struct stat status {};
  // Examining the open descriptor ensures that the file checked is the one read, even if the name
  // is replaced meanwhile.
  if (::fstat(fd.get(), &status) != 0) {
    fail(error, SmallFileErrorCode::ReadFailed, "The file could not be examined.", errno);
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    fail(error, SmallFileErrorCode::NotRegular, "The file is not a regular file.");
    return std::nullopt;
  }
  // Both bounds are inclusive, and they are checked before the size is used to allocate memory.
  if (static_cast<std::uint64_t>(status.st_size) < minimum || static_cast<std::uint64_t>(status.st_size) > limit) {
    fail(error, SmallFileErrorCode::BadSize, "The file is empty or larger than allowed.");
    return std::nullopt;
  }
  std::vector<std::uint8_t> contents(static_cast<std::size_t>(status.st_size));
  if (Error readError; !readFully(fd.get(), contents.data(), contents.size(), &readError)) {
    fail(error, SmallFileErrorCode::Changed, "The file ended early or could not be read.", readError.systemErrno);
    return std::nullopt;
  }
  // One more byte is requested after the expected size. Only 0, the end of the file, is accepted:
  // a byte means the file grew, and a failed read is refused as well.
  std::uint8_t extra = 0;
  ssize_t more = 0;
  do {
    more = ::read(fd.get(), &extra, 1);
  } while (more < 0 && errno == EINTR);
  if (more != 0) {
    fail(error, SmallFileErrorCode::Changed, "The file changed while it was read.");
    return std::nullopt;
  }
  return contents;
}

std::optional<std::vector<std::uint8_t>> readSmallRegularFile(const std::filesystem::path& path, std::size_t limit,
                                                              Error* error) {
  // AT_FDCWD makes a relative path start at the working directory; an absolute path ignores it.
  return readSmallRegularFileAt(AT_FDCWD, path.string(), limit, error);
}

}  // namespace ostrel
