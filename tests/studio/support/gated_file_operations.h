#pragma once

// File operations that hold the journal's writer where a test wants it: the
// first write of "application.jsonl" waits until the gate opens, so records
// pile up in the queue exactly as the test sends them; closed again, it holds
// the next write, as often as a test wants. Counts fsync calls.

#include <condition_variable>
#include <mutex>

#include "common/file_operations.h"

namespace ostrel::studio::testing {

class GatedFileOperations final : public FileOperations {
 public:
  explicit GatedFileOperations(bool closed = true) : closed_(closed) {}

  // Holds the next write again, until the next open().
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }

  void open() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = false;
    }
    changed_.notify_all();
  }

  int fsyncCalls() {
    const std::lock_guard lock(mutex_);
    return fsyncCalls_;
  }

  ssize_t write(int fd, const void* buffer, std::size_t length) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !closed_; });
    lock.unlock();
    return FileOperations::write(fd, buffer, length);
  }

  int fsync(int fd) override {
    {
      const std::lock_guard lock(mutex_);
      ++fsyncCalls_;
    }
    return FileOperations::fsync(fd);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_;
  int fsyncCalls_ = 0;
};

}  // namespace ostrel::studio::testing
