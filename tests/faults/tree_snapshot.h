#pragma once

// What a folder tree holds, entry by entry without following links, so that a
// test can prove that a failed operation lost or changed nothing that was
// there before it ran.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/file_reading.h"

namespace ostrel::testing {

struct TreeEntry {
  mode_t mode = 0;  // type and permission bits
  ino_t inode = 0;
  std::string content;  // regular files
  std::string target;   // symbolic links

  bool operator==(const TreeEntry&) const = default;
};

using TreeSnapshot = std::map<std::string, TreeEntry>;  // by path relative to the root

inline TreeSnapshot snapshotTree(const std::filesystem::path& root) {
  TreeSnapshot tree;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    struct stat status {};
    if (::lstat(it->path().c_str(), &status) != 0) continue;
    TreeEntry entry{status.st_mode, status.st_ino, {}, {}};
    if (S_ISREG(status.st_mode)) {
      entry.content = readWhole(it->path());
    } else if (S_ISLNK(status.st_mode)) {
      entry.target = std::filesystem::read_symlink(it->path(), ignored).string();
    }
    tree[std::filesystem::relative(it->path(), root).string()] = std::move(entry);
  }
  return tree;
}

// The entries of `before` that `after` lacks or holds changed (a folder's
// own entry list may grow; its mode and inode may not change).
inline std::vector<std::string> lostOrChanged(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::vector<std::string> damaged;
  for (const auto& [path, entry] : before) {
    const auto found = after.find(path);
    if (found == after.end() || !(found->second == entry)) damaged.push_back(path);
  }
  return damaged;
}

}  // namespace ostrel::testing
