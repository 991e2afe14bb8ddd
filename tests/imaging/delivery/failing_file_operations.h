#pragma once

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "imaging/delivery/private_files.h"

#include "common/file_operations.h"

namespace ostrel::testing {

// The real file operations, except that chosen calls fail: "the 3rd write
// fails with ENOSPC", "every fsync fails with EIO", "writes return at most 7
// bytes", "the first write is interrupted". Also fakes the volume query and
// the device number of chosen descriptors' file systems.
class FailingFileOperations : public FileOperations {
 public:
  enum class Call { OpenAt, Write, Fsync, Close, MkdirAt, Fchmod, Fstat, Rename, LinkAt, UnlinkAt };

  // Call number `nth` (1-based, counted per kind) of `call` fails with
  // `number`; nth 0 makes every call of that kind fail.
  void failAt(Call call, int nth, int number) { failures_[call] = Failure{nth, number}; }
  void limitWritesTo(std::size_t bytes) { writeLimit_ = bytes; }
  void setVolumeLocality(VolumeLocality locality) { locality_ = locality; }
  // Every write to a file created under this name fails with `number`.
  void failWritesToName(std::string name, int number) { failingNames_[std::move(name)] = number; }
  // Every fsync of a file created under this name fails with `number`.
  void failFsyncOfName(std::string name, int number) { failingSyncNames_[std::move(name)] = number; }
  // Every fsync of this folder (by its real path) fails with `number`.
  void failFsyncOfFolder(std::filesystem::path folder, int number) { failingFolders_[std::move(folder)] = number; }
  // Descriptors at or below this path report another device number.
  void fakeOtherDeviceUnder(std::filesystem::path folder) { otherDevice_ = std::move(folder); }
  int calls(Call call) const {
    auto found = counts_.find(call);
    return found == counts_.end() ? 0 : found->second;
  }

  int openAt(int directoryFd, const char* name, int flags, mode_t mode) override {
    if (shouldFail(Call::OpenAt)) return -1;
    const int fd = FileOperations::openAt(directoryFd, name, flags, mode);
    if (fd >= 0) {
      auto found = failingNames_.find(name);
      if (found != failingNames_.end()) {
        failingDescriptors_[fd] = found->second;
      } else {
        failingDescriptors_.erase(fd);
      }
      auto syncFound = failingSyncNames_.find(name);
      if (syncFound != failingSyncNames_.end()) {
        failingSyncDescriptors_[fd] = syncFound->second;
      } else {
        failingSyncDescriptors_.erase(fd);
      }
    }
    return fd;
  }
  ssize_t write(int fd, const void* buffer, std::size_t length) override {
    if (shouldFail(Call::Write)) return -1;
    if (auto found = failingDescriptors_.find(fd); found != failingDescriptors_.end()) {
      errno = found->second;
      return -1;
    }
    if (writeLimit_ && length > *writeLimit_) length = *writeLimit_;
    return FileOperations::write(fd, buffer, length);
  }
  int fsync(int fd) override {
    if (shouldFail(Call::Fsync)) return -1;
    if (auto found = failingSyncDescriptors_.find(fd); found != failingSyncDescriptors_.end()) {
      errno = found->second;
      return -1;
    }
    if (!failingFolders_.empty()) {
      if (const auto path = realPathForDescriptor(fd)) {
        if (auto found = failingFolders_.find(*path); found != failingFolders_.end()) {
          errno = found->second;
          return -1;
        }
      }
    }
    return FileOperations::fsync(fd);
  }
  int close(int fd) override {
    if (shouldFail(Call::Close)) {
      static_cast<void>(FileOperations::close(fd));  // the descriptor is gone either way, as on Linux
      errno = failures_[Call::Close].number;
      return -1;
    }
    return FileOperations::close(fd);
  }
  int mkdirAt(int directoryFd, const char* name, mode_t mode) override {
    return shouldFail(Call::MkdirAt) ? -1 : FileOperations::mkdirAt(directoryFd, name, mode);
  }
  int fchmod(int fd, mode_t mode) override { return shouldFail(Call::Fchmod) ? -1 : FileOperations::fchmod(fd, mode); }
  int fstat(int fd, struct stat* status) override {
    if (shouldFail(Call::Fstat)) return -1;
    const int result = FileOperations::fstat(fd, status);
    if (result == 0 && otherDevice_) {
      const auto path = realPathForDescriptor(fd);
      if (path && pathContainsPath(*otherDevice_, *path)) status->st_dev ^= 0x5a5a;
    }
    return result;
  }
  int renameAtNoReplace(int fromFd, const char* from, int toFd, const char* to) override {
    return shouldFail(Call::Rename) ? -1 : FileOperations::renameAtNoReplace(fromFd, from, toFd, to);
  }
  int linkAt(int fromFd, const char* from, int toFd, const char* to, int flags) override {
    return shouldFail(Call::LinkAt) ? -1 : FileOperations::linkAt(fromFd, from, toFd, to, flags);
  }
  int unlinkAt(int directoryFd, const char* name, int flags) override {
    return shouldFail(Call::UnlinkAt) ? -1 : FileOperations::unlinkAt(directoryFd, name, flags);
  }
  VolumeLocality volumeLocality(int fd) override {
    if (locality_) {
      if (*locality_ == VolumeLocality::QueryFailed) errno = EIO;
      return *locality_;
    }
    return FileOperations::volumeLocality(fd);
  }

 private:
  struct Failure {
    int nth = -1;
    int number = 0;
  };

  bool shouldFail(Call call) {
    const int count = ++counts_[call];
    auto found = failures_.find(call);
    if (found == failures_.end()) return false;
    if (found->second.nth != 0 && found->second.nth != count) return false;
    errno = found->second.number;
    return true;
  }

  std::map<Call, Failure> failures_;
  std::map<Call, int> counts_;
  std::optional<std::size_t> writeLimit_;
  std::optional<VolumeLocality> locality_;
  std::map<std::string, int> failingNames_;
  std::map<int, int> failingDescriptors_;
  std::map<std::string, int> failingSyncNames_;
  std::map<int, int> failingSyncDescriptors_;
  std::map<std::filesystem::path, int> failingFolders_;
  std::optional<std::filesystem::path> otherDevice_;
};

}  // namespace ostrel::testing
