#include "receiver/link/private_link_evidence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "common/private_file.h"

namespace ostrel::receiver {
namespace {

constexpr std::size_t kMaximumPathLength = 4096;

// The components after the leading "/", or nothing when one is empty, "." or "..".
std::vector<std::string> pathComponents(const std::string& path) {
  std::vector<std::string> components;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return {};
    components.push_back(component);
    start = end + 1;
  }
  return components;
}

UniqueFd openDirectoryAt(int parent, const char* name) {
  return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

UniqueFd OstrelCreatePrivateLinkEvidence(const std::string& path, bool syncDirectory) {
  if (path.empty() || path.front() != '/' || path.size() > kMaximumPathLength) return UniqueFd();
  const std::vector<std::string> components = pathComponents(path);
  // "/" counts as a component: a folder and a file name at least.
  if (components.size() < 2) return UniqueFd();

  UniqueFd directory = openDirectoryAt(AT_FDCWD, "/");
  if (!directory) return UniqueFd();
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    directory = openDirectoryAt(directory.get(), components[i].c_str());
    if (!directory) return UniqueFd();
  }
  struct stat folder {};
  if (::fstat(directory.get(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid() ||
      (folder.st_mode & 077) != 0) {
    return UniqueFd();
  }

  // The mode is set through the descriptor as the file is made, before the
  // folder is synchronised; the checks below still judge the result.
  UniqueFd file = createPrivateFile(directory.get(), components.back(), nullptr);
  if (!file) return UniqueFd();
  if (syncDirectory && ::fsync(directory.get()) != 0) return UniqueFd();
  directory.reset();

  struct stat created {};
  if (::fstat(file.get(), &created) != 0 || !S_ISREG(created.st_mode) ||
      created.st_uid != ::geteuid() || created.st_nlink != 1 || (created.st_mode & 07777) != kPrivateFileMode) {
    return UniqueFd();
  }
  return file;
}

}  // namespace ostrel::receiver
