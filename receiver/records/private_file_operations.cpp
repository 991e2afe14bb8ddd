#include "receiver/records/private_file_operations.h"

#include <atomic>

namespace ostrel::receiver {
namespace {

// Atomic so that a journal appended from the image reader's thread never sees
// a torn pointer; production code never changes it.
std::atomic<FileOperations*>& installedOperations() {
  static std::atomic<FileOperations*> operations{&systemFileOperations()};
  return operations;
}

}  // namespace

FileOperations& privateFileOperations() { return *installedOperations().load(std::memory_order_acquire); }

ScopedPrivateFileOperations::ScopedPrivateFileOperations(FileOperations& operations)
    : previous_(installedOperations().exchange(&operations, std::memory_order_acq_rel)) {}

ScopedPrivateFileOperations::~ScopedPrivateFileOperations() {
  installedOperations().store(previous_, std::memory_order_release);
}

}  // namespace ostrel::receiver
