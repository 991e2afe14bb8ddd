#include "receiver/records/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "common/private_file.h"
#include "common/system_error.h"
#include "common/timestamp.h"
#include "common/unique_fd.h"
#include "receiver/errors/command_error.h"

namespace ostrel::receiver {
namespace {

constexpr const char* kStableReadBadInput = "Input must be a nonempty regular file within the supported size limit.";
constexpr const char* kStableReadUnstable = "Unable to read a stable complete input file.";

// The folder that holds `path`, opened as a folder, and the last component.
// Creating relative to an open folder keeps the check and the create on the
// same folder even if its path changes meanwhile.
struct ParentAndName {
  UniqueFd folder;
  std::string name;
};

std::optional<ParentAndName> openParentFolder(FileOperations& files, const std::string& path, Error* error) {
  const std::filesystem::path whole(path);
  std::string name = whole.filename().string();
  if (path.empty() || name.empty() || name == "." || name == "..") {
    failSystem(error, EINVAL);
    return std::nullopt;
  }
  const std::string folderPath = whole.has_parent_path() ? whole.parent_path().string() : ".";
  UniqueFd folder(files.openAt(AT_FDCWD, folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!folder) {
    failSystem(error, errno);
    return std::nullopt;
  }
  return ParentAndName{std::move(folder), std::move(name)};
}

// Sets mode 0600 on the open file (the umask can only take bits away, so the
// descriptor, not the creation mode, decides) and writes every byte: EINTR
// is repeated, a write of 0 bytes fails with EIO.
bool securePrivateAndWriteAll(FileOperations& files, int fd, Bytes bytes, Error* error) {
  if (files.fchmod(fd, kPrivateFileMode) != 0) return failSystem(error, errno);
  Error failure;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!writeAllBytes(fd, text, &failure, files)) return failSystem(error, failure.systemErrno);
  return true;
}

int fsyncRetryingInterrupts(FileOperations& files, int fd) {
  int result = 0;
  do {
    result = files.fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

// An unnamed file in the folder (O_TMPFILE), or invalid with errno set. A
// file system without unnamed files answers EOPNOTSUPP (older kernels EISDIR).
UniqueFd openUnnamedPrivateFile(FileOperations& files, int folderFd) {
  return UniqueFd(files.openAt(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kPrivateFileMode));
}

bool unnamedFilesUnsupported(int number) { return number == EOPNOTSUPP || number == EISDIR || number == EINVAL; }

// Writes `bytes` into an unnamed file, makes it durable and only then gives
// it its name, which fails if anything is there already. A document under
// its final name is therefore always whole: a failed write or fsync leaves no
// name behind (the unnamed file vanishes with its descriptor).
std::optional<bool> writeWholeNewPrivateFile(FileOperations& files, const ParentAndName& parent, Bytes bytes,
                                             Error* error) {
  UniqueFd file = openUnnamedPrivateFile(files, parent.folder.get());
  if (!file) {
    if (unnamedFilesUnsupported(errno)) return std::nullopt;
    return failSystem(error, errno);
  }
  if (!securePrivateAndWriteAll(files, file.get(), bytes, error)) return false;
  if (const int syncErrno = fsyncRetryingInterrupts(files, file.get()); syncErrno != 0) {
    return failSystem(error, syncErrno);
  }
  const std::string self = "/proc/self/fd/" + std::to_string(file.get());
  if (files.linkAt(AT_FDCWD, self.c_str(), parent.folder.get(), parent.name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return failSystem(error, errno);
  }
  if (files.close(file.release()) != 0) return failSystem(error, errno);
  return true;
}

}  // namespace

bool writeNewPrivateFileAtPath(Bytes bytes, const std::string& path, Error* error, FileOperations& files) {
  clearError(error);
  auto parent = openParentFolder(files, path, error);
  if (!parent) return false;
  // Not synchronised here: callers that need it go on to fsyncPath.
  Error failure;
  if (!writeNewPrivateFile(parent->folder.get(), parent->name, bytes, FileSync::none, &failure, files)) {
    return failSystem(error, failure.systemErrno);
  }
  return true;
}

bool fsyncPath(const std::string& path, Error* error, FileOperations& files) {
  clearError(error);
  UniqueFd fd(files.openAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
  if (!fd) return failSystem(error, errno);
  const int syncErrno = fsyncRetryingInterrupts(files, fd.get());
  const int closeResult = files.close(fd.release());
  const int closeErrno = closeResult != 0 ? errno : 0;
  if (syncErrno != 0) return failSystem(error, syncErrno);
  if (closeErrno != 0) return failSystem(error, closeErrno);
  return true;
}

bool writeNewPrivateFileAtPathAndSync(Bytes bytes, const std::string& path, Error* error, FileOperations& files) {
  return writeNewPrivateFileAtPath(bytes, path, error, files) && fsyncPath(path, error, files);
}

bool withdrawPrivateFile(const std::string& folder, const char* name, const char* withdrawnName,
                         FileOperations& files) {
  UniqueFd folderFd(files.openAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!folderFd || !renameExclusively(folderFd.get(), name, folderFd.get(), withdrawnName, nullptr, files)) {
    return false;
  }
  // Best effort: the name has moved in memory whatever the disk says now.
  fsyncRetryingInterrupts(files, folderFd.get());
  return true;
}

std::optional<std::string> indentedJSON(const Json& value, Error* error) {
  clearError(error);
  // The strict compact writer refuses what JSON cannot hold (NaN, infinities,
  // invalid UTF-8); only then is the indented form produced, which then
  // cannot throw.
  if (!serializeJSON(value, error)) return std::nullopt;
  try {
    return value.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& exception) {
    fail(error, JSONErrorCode::InvalidUTF8, exception.what());
    return std::nullopt;
  }
}

bool writePrivateJSONFile(const Json& value, const std::string& path, Error* error, FileOperations& files) {
  const auto text = indentedJSON(value, error);
  if (!text) return false;
  // A JSON document is read as a whole (a manifest commits its folder), so a
  // failed write must not leave a truncated one under the name.
  auto parent = openParentFolder(files, path, error);
  if (!parent) return false;
  if (const std::optional<bool> written = writeWholeNewPrivateFile(files, *parent, asBytes(*text), error)) {
    return *written;
  }
  return writeNewPrivateFileAtPath(asBytes(*text), path, error, files);
}

bool printJSONReport(const Json& value) {
  Error error;
  auto text = indentedJSON(value, &error);
  if (!text) {
    std::fprintf(stderr, "Unable to encode report: %s\n", error.description().c_str());
    return false;
  }
  text->push_back('\n');
  std::fwrite(text->data(), 1, text->size(), stdout);
  std::fflush(stdout);
  return true;
}

std::string currentTimestampUTC() { return currentUTCTimestamp(); }

std::optional<std::vector<std::uint8_t>> readStableRegularFile(const std::string& path, std::size_t limit,
                                                               Error* error) {
  clearError(error);
  // Non-blocking: a FIFO planted at the path must not hang the receiver.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0 ||
      static_cast<std::uint64_t>(status.st_size) > limit) {
    failCommand(error, CommandErrorCode::SetupFailed, kStableReadBadInput);
    return std::nullopt;
  }
  std::vector<std::uint8_t> contents(static_cast<std::size_t>(status.st_size));
  std::size_t filled = 0;
  while (filled < contents.size()) {
    const ssize_t got = ::read(fd.get(), contents.data() + filled, contents.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  std::uint8_t extra = 0;
  ssize_t more = 0;
  do {
    more = ::read(fd.get(), &extra, 1);
  } while (more < 0 && errno == EINTR);
  const bool closed = ::close(fd.release()) == 0;
  if (more != 0 || filled != contents.size() || !closed) {
    failCommand(error, CommandErrorCode::SetupFailed, kStableReadUnstable);
    return std::nullopt;
  }
  return contents;
}

}  // namespace ostrel::receiver
