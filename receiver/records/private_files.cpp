#include "receiver/records/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "common/timestamp.h"
#include "common/unique_fd.h"
#include "receiver/records/command_error.h"

namespace ostrel::receiver {
namespace {

constexpr int kStableReadErrorCode = 40;
constexpr const char* kStableReadBadInput = "Input must be a nonempty regular file within the supported size limit.";
constexpr const char* kStableReadUnstable = "Unable to read a stable complete input file.";

// The folder that holds `path`, opened as a folder, and the last component.
// Creating relative to an open folder keeps the check and the create on the
// same folder even if its path changes meanwhile.
struct ParentAndName {
  UniqueFd folder;
  std::string name;
};

std::optional<ParentAndName> openParentFolder(const std::string& path, Error* error) {
  const std::filesystem::path whole(path);
  std::string name = whole.filename().string();
  if (path.empty() || name.empty() || name == "." || name == "..") {
    failPOSIX(error, EINVAL);
    return std::nullopt;
  }
  const std::string folderPath = whole.has_parent_path() ? whole.parent_path().string() : ".";
  UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    failPOSIX(error, errno);
    return std::nullopt;
  }
  return ParentAndName{std::move(folder), std::move(name)};
}

}  // namespace

bool writeNewPrivateFileAtPath(Bytes bytes, const std::string& path, Error* error) {
  clearError(error);
  auto parent = openParentFolder(path, error);
  if (!parent) return false;
  UniqueFd file(::openat(parent->folder.get(), parent->name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return failPOSIX(error, errno);
  // The umask can only take bits away; set the mode on the descriptor so the
  // file is 0600 whatever it was.
  if (::fchmod(file.get(), 0600) != 0) return failPOSIX(error, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return failPOSIX(error, errno);
    if (wrote == 0) return failPOSIX(error, EIO);
    done += static_cast<std::size_t>(wrote);
  }
  if (::close(file.release()) != 0) return failPOSIX(error, errno);
  return true;
}

bool fsyncPath(const std::string& path, Error* error) {
  clearError(error);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return failPOSIX(error, errno);
  int syncResult = 0;
  do {
    syncResult = ::fsync(fd.get());
  } while (syncResult != 0 && errno == EINTR);
  const int syncErrno = syncResult != 0 ? errno : 0;
  const int closeResult = ::close(fd.release());
  const int closeErrno = closeResult != 0 ? errno : 0;
  if (syncErrno != 0) return failPOSIX(error, syncErrno);
  if (closeErrno != 0) return failPOSIX(error, closeErrno);
  return true;
}

bool writeNewPrivateFileAtPathAndSync(Bytes bytes, const std::string& path, Error* error) {
  return writeNewPrivateFileAtPath(bytes, path, error) && fsyncPath(path, error);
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
    fail(error, kJSONErrorDomain, static_cast<int>(JSONErrorCode::InvalidUTF8), exception.what());
    return std::nullopt;
  }
}

bool writePrivateJSONFile(const Json& value, const std::string& path, Error* error) {
  const auto text = indentedJSON(value, error);
  if (!text) return false;
  return writeNewPrivateFileAtPath(asBytes(*text), path, error);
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
    failCommand(error, kStableReadErrorCode, kStableReadBadInput);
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
    failCommand(error, kStableReadErrorCode, kStableReadUnstable);
    return std::nullopt;
  }
  return contents;
}

}  // namespace ostrel::receiver
