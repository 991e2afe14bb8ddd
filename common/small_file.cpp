#include "common/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.h"

namespace ostrel {
namespace {

bool failFile(Error* error, SmallFileErrorCode code, std::string message, int systemErrno = 0) {
  return fail(error, kFileErrorDomain, static_cast<int>(code), std::move(message), systemErrno);
}

}  // namespace

bool readFully(int fd, std::uint8_t* buffer, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::read(fd, buffer + done, length - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

int writeFully(int fd, const std::uint8_t* buffer, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t wrote = ::write(fd, buffer + done, length - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return errno;
    if (wrote == 0) return ENOSPC;
    done += static_cast<std::size_t>(wrote);
  }
  return 0;
}

std::optional<std::vector<std::uint8_t>> readSmallRegularFileAt(int directoryFd, const std::string& name,
                                                                 std::size_t limit, Error* error) {
  return readRegularFileAt(directoryFd, name, 1, limit, error);
}

std::optional<std::vector<std::uint8_t>> readRegularFileAt(int directoryFd, const std::string& name,
                                                           std::size_t minimum, std::size_t limit, Error* error) {
  clearError(error);
  UniqueFd fd(::openat(directoryFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    failFile(error, SmallFileErrorCode::OpenFailed, "The file could not be opened.", errno);
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    failFile(error, SmallFileErrorCode::ReadFailed, "The file could not be examined.", errno);
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    failFile(error, SmallFileErrorCode::NotRegular, "The file is not a regular file.");
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(status.st_size) < minimum || static_cast<std::uint64_t>(status.st_size) > limit) {
    failFile(error, SmallFileErrorCode::BadSize, "The file is empty or larger than allowed.");
    return std::nullopt;
  }
  std::vector<std::uint8_t> contents(static_cast<std::size_t>(status.st_size));
  if (!readFully(fd.get(), contents.data(), contents.size())) {
    failFile(error, SmallFileErrorCode::Changed, "The file ended early or could not be read.", errno);
    return std::nullopt;
  }
  std::uint8_t extra = 0;
  ssize_t more = 0;
  do {
    more = ::read(fd.get(), &extra, 1);
  } while (more < 0 && errno == EINTR);
  if (more != 0) {
    failFile(error, SmallFileErrorCode::Changed, "The file changed while it was read.");
    return std::nullopt;
  }
  return contents;
}

std::optional<std::vector<std::uint8_t>> readSmallRegularFile(const std::filesystem::path& path,
                                                              std::size_t limit, Error* error) {
  return readSmallRegularFileAt(AT_FDCWD, path.string(), limit, error);
}

}  // namespace ostrel
