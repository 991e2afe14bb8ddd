/*
 * Admits one receiver at a time by holding an flock on a file in the user's private storage.
 * Acquisition goes from the storage base to the folder, then to the lock file, checking each
 * before the next is used, and ends in either a lease that owns the locked descriptor or nullptr
 * with Busy or Failed stored. The lock lasts as long as that descriptor stays open, so releasing
 * it means closing it. runWithReceiverLease puts this around a command and turns a refusal into a
 * message, a progress record and an exit status.
 */
#include "receiver/main/receiver_lease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/json.h"
#include "common/unique_fd.h"
#include "protocol/evidence_names.h"
#include "protocol/manifest_keys.h"
#include "protocol/outcomes.h"
#include "protocol/progress_events.h"
#include "receiver/records/progress.h"

namespace ostrel::receiver {
namespace {

constexpr const char* kBusyMessage =
    "Another Ostrel receiver is already in use. Close or pause the other copy before resuming.";
constexpr const char* kFailedMessage =
    "This computer could not establish exclusive receiver ownership. No device was accessed.";

// The "capture_finished" record of a run the lease refused: the first cycle,
// failed before anything was received.
Json refusedRunRecord(bool busy) {
  namespace key = protocol::manifest;
  return Json{
      {key::kCaptureIndex, 1},
      {key::kCaptureDirectory, protocol::kFirstCycleDirectoryToken},
      {protocol::progress_key::kReason,
       busy ? protocol::finish_reason::kReceiverBusy : protocol::finish_reason::kReceiverGuardFailed},
      {key::kOutcome, protocol::outcome::kFailed},
      {key::kSuccessful, false},
      {key::kEvidencePersisted, false},
      {key::kIndependentFailureDetected, true},
      {key::kExposureOrImageObserved, false},
      {key::kEndpointStreamBytes, 0},
      {key::kImagePayloadBytes, 0},
      {key::kDataFrameCount, 0},
  };
}

// Owned by the real user with no permission bit for group or others.
bool isOwnerOnly(const struct stat& status) { return status.st_uid == ::getuid() && (status.st_mode & 0077) == 0; }

}  // namespace

// Returns the null lease itself so that each refusal in the acquire functions is a single return
// statement.
std::unique_ptr<OstrelReceiverLease> OstrelReceiverLease::failure(Error* error, bool busy) {
  if (busy) {
    fail(error, ReceiverLeaseErrorCode::Busy, kBusyMessage);
  } else {
    fail(error, ReceiverLeaseErrorCode::Failed, kFailedMessage);
  }
  return nullptr;
}

std::unique_ptr<OstrelReceiverLease> OstrelReceiverLease::acquireDefaultLease(Error* error) {
  return acquireDefaultLease(privateStorageEnvironment(), error);
}

std::unique_ptr<OstrelReceiverLease> OstrelReceiverLease::acquireDefaultLease(
    const PrivateStorageEnvironment& environment, Error* error) {
  clearError(error);
  // Creates the base (0700), refuses one that is not the user's own folder or
  // is writable by others, and resolves it once.
  const auto base = resolvePrivateStorageBase(environment, nullptr);
  // A storage base that cannot be used is reported as Failed; the detailed reason is not asked
  // for, as nullptr is passed for it above.
  if (!base) return failure(error, false);
  return acquireInDirectory(*base / kReceiverLeaseFolderName, error);
}

std::unique_ptr<OstrelReceiverLease> OstrelReceiverLease::acquireInDirectory(const std::filesystem::path& folder,
                                                                             Error* error) {
  clearError(error);
  // An existing folder is the usual case after the first run, so EEXIST goes on to the checks
  // below. mkdir makes only the last component, so the parent must exist.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return failure(error, false);
  // O_NOFOLLOW refuses a symbolic link as the last component. The checks and the openat below work
  // on this descriptor, so replacing the path in between does not change which folder is used.
  UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folderFd) return failure(error, false);
  struct stat folderStatus {};
  // Mode 0700 passes, as 0700 & 0077 is 0; mode 0750 leaves 0050 and is refused.
  if (::fstat(folderFd.get(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode) || !isOwnerOnly(folderStatus)) {
    return failure(error, false);
  }
  // Without O_EXCL an existing lock file is reused; its presence alone means nothing, only the
  // flock does. O_CLOEXEC matters because an flock belongs to the open file description: a
  // descriptor inherited by an executed program would keep the lock after this process released
  // it.
  UniqueFd lock(::openat(folderFd.get(), std::string(kReceiverLockFileName).c_str(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  folderFd.reset();
  if (!lock) return failure(error, false);
  struct stat lockStatus {};
  // A link count other than 1 means the file has another name or has been unlinked; in the latter
  // case a second receiver could create and lock a new file under the same name.
  if (::fstat(lock.get(), &lockStatus) != 0 || !S_ISREG(lockStatus.st_mode) || lockStatus.st_nlink != 1 ||
      !isOwnerOnly(lockStatus)) {
    return failure(error, false);
  }
  // LOCK_NB returns at once instead of queueing behind the holder. Only EWOULDBLOCK means Busy;
  // other errors are Failed.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return failure(error, errno == EWOULDBLOCK);
  // The lease takes over the descriptor, so the lock survives the end of this function.
  return std::unique_ptr<OstrelReceiverLease>(new OstrelReceiverLease(lock.release()));
}

OstrelReceiverLease::~OstrelReceiverLease() { releaseLease(); }

void OstrelReceiverLease::releaseLease() {
  std::lock_guard guard(mutex_);
  // Resetting to -1 makes a second call, or the destructor after an explicit release, do nothing
  // instead of closing a number that may have been reused.
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
}

int OstrelReceiverLease::descriptor() const {
  std::lock_guard guard(mutex_);
  return descriptor_;
}

int runWithReceiverLease(const std::function<int()>& command, const ProgressSink& progress) {
  return runWithReceiverLease(command, progress, privateStorageEnvironment());
}

int runWithReceiverLease(const std::function<int()>& command, const ProgressSink& progress,
                         const PrivateStorageEnvironment& environment) {
  Error error;
  auto lease = OstrelReceiverLease::acquireDefaultLease(environment, &error);
  if (lease) {
    // If the command throws, the lease's destructor still gives up the lock.
    const int status = command();
    lease->releaseLease();
    return status;
  }
  const bool busy = error.is(ReceiverLeaseErrorCode::Busy);
  // The readable message is written and flushed before the record, which keeps their order when
  // the progress sink is standard error too.
  std::fprintf(stderr, "%s\n", error.description().c_str());
  std::fflush(stderr);
  progress.emit(protocol::event::kCaptureFinished, refusedRunRecord(busy));
  return busy ? kReceiverBusyStatus : kReceiverLeaseFailedStatus;
}

}  // namespace ostrel::receiver
