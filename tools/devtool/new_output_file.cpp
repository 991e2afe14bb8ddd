#include "tools/devtool/new_output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/small_file.h"
#include "common/unique_fd.h"

namespace ostrel::devtool {

bool writeNewFile(const std::filesystem::path& path, Bytes bytes, Error* error) {
  clearError(error);
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") {
    return fail(error, DevtoolErrorCode::NotAFileName, "Output path \"" + path.string() + "\" does not name a file.");
  }
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd) {
    return fail(error, DevtoolErrorCode::FolderUnavailable, "Cannot open folder \"" + folder.string() + "\".", errno);
  }
  UniqueFd fd(::openat(folderFd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    return fail(error, DevtoolErrorCode::FileNotCreated, "Cannot create new file \"" + path.string() + "\".", errno);
  }
  if (Error writeError; !writeFully(fd.get(), bytes.data(), bytes.size(), &writeError)) {
    return fail(error, DevtoolErrorCode::WriteFailed, "Cannot write \"" + path.string() + "\".",
                writeError.systemErrno);
  }
  if (::fsync(fd.get()) != 0) {
    return fail(error, DevtoolErrorCode::WriteFailed, "Cannot synchronise \"" + path.string() + "\".", errno);
  }
  if (::close(fd.release()) != 0) {
    return fail(error, DevtoolErrorCode::WriteFailed, "Cannot close \"" + path.string() + "\".", errno);
  }
  ::fsync(folderFd.get());
  return true;
}

}  // namespace ostrel::devtool
