#pragma once

// Reading what a cycle folder holds, as the checks need it: any regular file
// (empty ones too) read to its end, without following links or blocking.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::crash {

struct FileContent {
  ino_t inode = 0;
  mode_t mode = 0;
  std::vector<std::uint8_t> bytes;
};

// The regular file `name` in the open folder, or nullopt when it is missing
// or not a regular file.
std::optional<FileContent> readFolderFile(int folderFd, const std::string& name);

// The names in the open folder, "." and ".." left out.
std::vector<std::string> folderNames(int folderFd);

}  // namespace ostrel::crash
