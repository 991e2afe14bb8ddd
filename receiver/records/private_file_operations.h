#pragma once

// The file operations behind the receiver's private files and its event
// journal. The receiver's routines are called from deep inside its commands,
// so instead of a parameter on every call they share one process-wide choice,
// which is the real system calls unless a test has put its own in place.

#include "common/file_operations.h"

namespace ostrel::receiver {

// The operations the private file routines and the journal use now.
FileOperations& privateFileOperations();

// Puts `operations` in place for its lifetime and restores the previous
// choice afterwards. For tests: the choice is process-wide, so only one
// thread may install one at a time, and `operations` must outlive it.
class ScopedPrivateFileOperations {
 public:
  explicit ScopedPrivateFileOperations(FileOperations& operations);
  ~ScopedPrivateFileOperations();
  ScopedPrivateFileOperations(const ScopedPrivateFileOperations&) = delete;
  ScopedPrivateFileOperations& operator=(const ScopedPrivateFileOperations&) = delete;

 private:
  FileOperations* previous_;
};

}  // namespace ostrel::receiver
