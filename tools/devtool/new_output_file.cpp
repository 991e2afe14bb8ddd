/*
 * Creates an output file for the tool's commands: it checks that the path ends in a usable name,
 * opens the folder, and passes the name with the folder's descriptor to the shared private-file
 * writer. A failure at any of these stages becomes a devtool error that names the path or folder
 * concerned.
 */
#include "tools/devtool/new_output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/private_file.h"
#include "common/unique_fd.h"

namespace ostrel::devtool {

bool writeNewFile(const std::filesystem::path& path, Bytes bytes, Error* error) {
  clearError(error);
  const std::filesystem::path name = path.filename();
  // A path such as "out/" has an empty file name and is refused here, before the folder is opened.
  if (name.empty() || name == "." || name == "..") {
    return fail(error, DevtoolErrorCode::NotAFileName, "Output path \"" + path.string() + "\" does not name a file.");
  }
  // A bare name such as "image.raw" has no parent path, and opening an empty path would fail, so
  // the current folder is used.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd) {
    return fail(error, DevtoolErrorCode::FolderUnavailable, "Cannot open folder \"" + folder.string() + "\".", errno);
  }
  PrivateFileStep step = PrivateFileStep::none;
  Error fileError;
  if (!writeNewPrivateFile(folderFd.get(), name.string(), bytes, FileSync::fileOnly, &fileError,
                           systemFileOperations(), &step)) {
    // The step reached decides the message. Creating and securing report FileNotCreated; the
    // others report WriteFailed.
    switch (step) {
      case PrivateFileStep::create:
      case PrivateFileStep::secure:
        return fail(error, DevtoolErrorCode::FileNotCreated, "Cannot create new file \"" + path.string() + "\".",
                    fileError.systemErrno);
      case PrivateFileStep::synchronize:
        return fail(error, DevtoolErrorCode::WriteFailed, "Cannot synchronise \"" + path.string() + "\".",
                    fileError.systemErrno);
      case PrivateFileStep::close:
        return fail(error, DevtoolErrorCode::WriteFailed, "Cannot close \"" + path.string() + "\".",
                    fileError.systemErrno);
      default:
        return fail(error, DevtoolErrorCode::WriteFailed, "Cannot write \"" + path.string() + "\".",
                    fileError.systemErrno);
    }
  }
  // Best effort: the file itself is durable; its name follows with the folder.
  ::fsync(folderFd.get());
  return true;
}

}  // namespace ostrel::devtool
