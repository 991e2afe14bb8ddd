#pragma once

// File operations that, the first time the code is about to create, link or
// rename something under a chosen name, first plant a symbolic link or a
// FIFO there: what an attacker with write access to the folder could do
// between two steps. The code must then refuse, follow nothing and leave the
// planted thing as it was.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/file_operations.h"

namespace ostrel::testing {

enum class Plant { SymbolicLink, DanglingLink, FIFO };

inline const char* plantName(Plant plant) {
  switch (plant) {
    case Plant::SymbolicLink:
      return "symbolic link";
    case Plant::DanglingLink:
      return "dangling symbolic link";
    case Plant::FIFO:
      return "FIFO";
  }
  return "?";
}

// Which step of the code the planting precedes.
enum class PlantBefore { AnyCreation, Rename };

class PlantingFileOperations : public FileOperations {
 public:
  // `victim` is what a planted symbolic link points to (an existing file for
  // SymbolicLink, a missing one for DanglingLink). A `name` ending in '*'
  // matches every name that begins with what precedes it.
  PlantingFileOperations(std::string name, Plant plant, std::filesystem::path victim,
                         PlantBefore before = PlantBefore::AnyCreation)
      : name_(std::move(name)), plant_(plant), victim_(std::move(victim)), before_(before) {}

  // The name the thing was planted under, once planted.
  const std::string& plantedName() const { return plantedName_; }

  bool planted() const { return planted_; }

  int openAt(int directoryFd, const char* name, int flags, mode_t mode) override {
    if ((flags & O_CREAT) != 0 && before_ == PlantBefore::AnyCreation) plantAt(directoryFd, name);
    return FileOperations::openAt(directoryFd, name, flags, mode);
  }
  int mkdirAt(int directoryFd, const char* name, mode_t mode) override {
    if (before_ == PlantBefore::AnyCreation) plantAt(directoryFd, name);
    return FileOperations::mkdirAt(directoryFd, name, mode);
  }
  int renameAtNoReplace(int fromFd, const char* from, int toFd, const char* to) override {
    plantAt(toFd, to);
    return FileOperations::renameAtNoReplace(fromFd, from, toFd, to);
  }
  int linkAt(int fromFd, const char* from, int toFd, const char* to, int flags) override {
    if (before_ == PlantBefore::AnyCreation) plantAt(toFd, to);
    return FileOperations::linkAt(fromFd, from, toFd, to, flags);
  }

 private:
  bool matches(const std::string& name) const {
    if (!name_.empty() && name_.back() == '*') return name.starts_with(name_.substr(0, name_.size() - 1));
    return name == name_;
  }
  void plantAt(int directoryFd, const char* name) {
    const std::string relative = std::filesystem::path(name).filename().string();
    if (planted_ || !matches(relative)) return;
    plantedName_ = relative;
    switch (plant_) {
      case Plant::SymbolicLink:
      case Plant::DanglingLink:
        planted_ = ::symlinkat(victim_.c_str(), directoryFd, relative.c_str()) == 0;
        break;
      case Plant::FIFO:
        planted_ = ::mkfifoat(directoryFd, relative.c_str(), 0600) == 0;
        break;
    }
  }

  std::string name_;
  Plant plant_;
  std::filesystem::path victim_;
  PlantBefore before_;
  bool planted_ = false;
  std::string plantedName_;
};

// What was planted at `path` is still there, unchanged: the link with its
// target, or the FIFO.
inline bool plantIntact(const std::filesystem::path& path, Plant plant, const std::filesystem::path& victim) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return false;
  if (plant == Plant::FIFO) return S_ISFIFO(status.st_mode);
  std::error_code ignored;
  return S_ISLNK(status.st_mode) && std::filesystem::read_symlink(path, ignored) == victim;
}

}  // namespace ostrel::testing
