#pragma once

// File operations that pass every call to the system except the ones a test
// picked: the Nth write (or fsync, open, rename, ...) of a file or folder of a
// given name fails with an error number, possibly many times in a row (an
// EINTR storm), or every write is cut short. Counting starts when the object
// is made; it also records how many calls it changed.

#include <fcntl.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "common/file_operations.h"

namespace ostrel::testing {

enum class FaultCall { Open, Write, Fsync, Close, Mkdir, Fchmod, Rename, Link };

// The name an unnamed (O_TMPFILE) file carries until it is linked.
inline constexpr std::string_view kUnnamedFileLabel = "<unnamed>";

struct Fault {
  FaultCall call = FaultCall::Write;
  // The file or folder the call concerns: the last path component it was
  // opened, made, renamed or linked under; "" matches every call, and a
  // trailing '*' matches names that begin with what precedes it.
  std::string name;
  int nth = 1;                      // the first matching call to change (1-based)
  int repeat = 1;                   // how many matching calls in a row, from the nth on
  int error = 0;                    // the errno of a failed call; 0 for none
  std::size_t shortWriteBytes = 0;  // writes that do not fail report at most this many bytes
};

class FaultInjectingFileOperations : public FileOperations {
 public:
  explicit FaultInjectingFileOperations(Fault fault) : fault_(std::move(fault)) {}

  // How many calls were made to fail or cut short.
  int changedCalls() const {
    const std::lock_guard lock(mutex_);
    return changed_;
  }
  // How many calls of a kind were made so far, whatever their name.
  int calls(FaultCall call) const {
    const std::lock_guard lock(mutex_);
    const auto found = calls_.find(call);
    return found == calls_.end() ? 0 : found->second;
  }
  // How many calls of the fault's kind matched the fault's name so far.
  int matchingCalls() const {
    const std::lock_guard lock(mutex_);
    return matching_;
  }

  int openAt(int directoryFd, const char* name, int flags, mode_t mode) override {
    const std::lock_guard lock(mutex_);
    const std::string label = (flags & O_TMPFILE) == O_TMPFILE ? std::string(kUnnamedFileLabel) : lastComponent(name);
    if (strikes(FaultCall::Open, label)) return -1;
    return FileOperations::openAt(directoryFd, name, flags, mode);
  }
  ssize_t write(int fd, const void* buffer, std::size_t length) override {
    const std::lock_guard lock(mutex_);
    ++calls_[FaultCall::Write];
    if (fault_.call != FaultCall::Write || !matches(labelOf(fd))) return FileOperations::write(fd, buffer, length);
    const int index = ++matching_;
    if (fault_.error != 0 && index >= fault_.nth && index < fault_.nth + fault_.repeat) {
      ++changed_;
      errno = fault_.error;
      return -1;
    }
    if (fault_.shortWriteBytes > 0 && length > fault_.shortWriteBytes) {
      ++changed_;
      length = fault_.shortWriteBytes;
    }
    return FileOperations::write(fd, buffer, length);
  }
  int fsync(int fd) override {
    const std::lock_guard lock(mutex_);
    return strikes(FaultCall::Fsync, labelOf(fd)) ? -1 : FileOperations::fsync(fd);
  }
  int close(int fd) override {
    const std::lock_guard lock(mutex_);
    const bool failing = strikes(FaultCall::Close, labelOf(fd));
    const int number = errno;
    const int result = FileOperations::close(fd);  // the descriptor is gone either way, as on Linux
    if (!failing) return result;
    errno = number;
    return -1;
  }
  int mkdirAt(int directoryFd, const char* name, mode_t mode) override {
    const std::lock_guard lock(mutex_);
    return strikes(FaultCall::Mkdir, lastComponent(name)) ? -1 : FileOperations::mkdirAt(directoryFd, name, mode);
  }
  int fchmod(int fd, mode_t mode) override {
    const std::lock_guard lock(mutex_);
    return strikes(FaultCall::Fchmod, labelOf(fd)) ? -1 : FileOperations::fchmod(fd, mode);
  }
  int renameAtNoReplace(int fromFd, const char* from, int toFd, const char* to) override {
    const std::lock_guard lock(mutex_);
    return strikes(FaultCall::Rename, lastComponent(to)) ? -1
                                                         : FileOperations::renameAtNoReplace(fromFd, from, toFd, to);
  }
  int linkAt(int fromFd, const char* from, int toFd, const char* to, int flags) override {
    const std::lock_guard lock(mutex_);
    return strikes(FaultCall::Link, lastComponent(to)) ? -1 : FileOperations::linkAt(fromFd, from, toFd, to, flags);
  }

 private:
  static std::string lastComponent(const char* name) {
    const std::string text(name);
    const std::string last = std::filesystem::path(text).filename().string();
    return last.empty() ? text : last;
  }
  // What a descriptor refers to, by the last component of its current path
  // (so a descriptor number reused since needs no bookkeeping); an unnamed
  // file reads back as "#<inode> (deleted)".
  static std::string labelOf(int fd) {
    std::error_code failed;
    const std::string target =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), failed).filename().string();
    if (failed) return {};
    if (target.starts_with("#") && target.ends_with(" (deleted)")) return std::string(kUnnamedFileLabel);
    return target;
  }
  bool matches(const std::string& label) const {
    if (fault_.name.empty()) return true;
    if (fault_.name.back() == '*')
      return label.starts_with(std::string_view(fault_.name).substr(0, fault_.name.size() - 1));
    return label == fault_.name;
  }
  // Counts a call of `call` on `label`; true (errno set) when it must fail.
  bool strikes(FaultCall call, const std::string& label) {
    ++calls_[call];
    if (call != fault_.call || !matches(label)) return false;
    const int index = ++matching_;
    if (index < fault_.nth || index >= fault_.nth + fault_.repeat) return false;
    ++changed_;
    errno = fault_.error;
    return true;
  }

  // The receiver's journal may be written from more than one thread.
  mutable std::mutex mutex_;
  Fault fault_;
  std::map<FaultCall, int> calls_;
  int matching_ = 0;
  int changed_ = 0;
};

}  // namespace ostrel::testing
