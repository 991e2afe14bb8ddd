#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace ostrel {

inline constexpr std::string_view kFileErrorDomain = "OstrelFileErrorDomain";

// Why a read of a small regular file failed.
enum class SmallFileErrorCode : int {
  OpenFailed = 1,  // missing, a symbolic link, no access
  NotRegular = 2,  // a FIFO, device, folder...
  BadSize = 3,     // empty or above the limit
  ReadFailed = 4,  // an I/O error
  Changed = 5,     // shorter or longer than it was when opened
};

template <>
struct ErrorDomainOf<SmallFileErrorCode> {
  static constexpr std::string_view name = kFileErrorDomain;
};

// Reads a whole regular file of 1 to `limit` bytes, safely against files
// planted or changed by others:
// - opened read-only, close-on-exec, non-blocking (a FIFO cannot hang the
//   caller) and without following a final symbolic link;
// - the open descriptor must be a regular file of 1..limit bytes;
// - read in full, retrying on EINTR, and one more read must find end of file,
//   so a file that shrinks or grows while being read is refused.
// `directoryFd` may be AT_FDCWD; `name` is then a path.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> readSmallRegularFileAt(int directoryFd, const std::string& name,
                                                                              std::size_t limit,
                                                                              Error* error = nullptr);

// The same for a file of `minimum` to `limit` bytes (an empty file is read
// when `minimum` is 0).
[[nodiscard]] std::optional<std::vector<std::uint8_t>> readRegularFileAt(int directoryFd, const std::string& name,
                                                                         std::size_t minimum, std::size_t limit,
                                                                         Error* error = nullptr);

[[nodiscard]] std::optional<std::vector<std::uint8_t>> readSmallRegularFile(const std::filesystem::path& path,
                                                                            std::size_t limit, Error* error = nullptr);

// Reads exactly `length` bytes from `fd` (retrying on EINTR). On failure the
// error is ReadFailed with the errno, or Changed when the data ended early.
[[nodiscard]] bool readFully(int fd, std::uint8_t* buffer, std::size_t length, Error* error);

// Writes all of `length` bytes to `fd`, retrying on EINTR and partial writes.
// On failure the error is in kSystemErrorDomain with the errno (ENOSPC for a
// write that made no progress; EPIPE for a pipe whose reader has gone, when
// SIGPIPE is ignored or blocked).
[[nodiscard]] bool writeFully(int fd, const std::uint8_t* buffer, std::size_t length, Error* error);

// Earlier forms of the two, kept until their callers move to the ones above:
// readFully's false leaves errno as the failing read left it (unchanged at an
// early end), and writeFully returns 0 or the errno of the failure.
[[nodiscard]] bool readFully(int fd, std::uint8_t* buffer, std::size_t length);
[[nodiscard]] int writeFully(int fd, const std::uint8_t* buffer, std::size_t length);

}  // namespace ostrel
