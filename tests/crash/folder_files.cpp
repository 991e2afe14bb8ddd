/*
 * Reads files and lists names through a folder descriptor that is already open, so the results
 * belong to that folder even if its path is renamed meanwhile. The caller's descriptor stays open.
 */
#include "tests/crash/folder_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.h"

namespace ostrel::crash {

std::optional<FileContent> readFolderFile(int folderFd, const std::string& name) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the type check then refuses
  // it.
  UniqueFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  FileContent content;
  content.inode = info.st_ino;
  content.mode = info.st_mode & 07777;
  std::uint8_t chunk[65536];
  while (true) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // A failed read drops the bytes gathered so far, so a partial file is never answered.
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    content.bytes.insert(content.bytes.end(), chunk, chunk + got);
  }
  return content;
}

std::vector<std::string> folderNames(int folderFd) {
  std::vector<std::string> names;
  // closedir() closes its descriptor, hence the duplicate. Duplicates share one read position, so
  // without the rewind a second listing would start at the end and find nothing.
  const int copy = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* folder = ::fdopendir(copy);
  if (folder == nullptr) {
    ::close(copy);
    return names;
  }
  ::rewinddir(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(folder);
  return names;
}

}  // namespace ostrel::crash
