/*
 * Turns chunks of bytes into a size-capped file on disk through injectable file, clock and log
 * seams. Creation opens the folder, makes the file and hands its descriptor to the spool; appends
 * then write, count and now and then synchronise, and finishing synchronises and closes. Every
 * step reports trouble to one latch, which later appends check before they touch the descriptor.
 * There is no locking here, so calls must come one at a time.
 */
#include "studio/journal/helper_stderr_spool.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "common/private_file.h"
#include "common/system_error.h"
#include "studio/shell/owner_only_files.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kFailureLogPrefix = "Ostrel helper stderr spool IO failure: ";

// Returns null so that each failing step of create() can report and leave in one statement.
std::unique_ptr<OstrelHelperStderrSpool> failCreation(Error* error, std::string* failedStage, std::string_view stage,
                                                      int errnoValue, std::string message) {
  failSystem(error, errnoValue, std::move(message));
  if (failedStage != nullptr) *failedStage = std::string(stage);
  return nullptr;
}

}  // namespace

std::unique_ptr<OstrelHelperStderrSpool> OstrelHelperStderrSpool::create(const StderrSpoolLocation& location,
                                                                         std::uint64_t maximumBytes,
                                                                         StderrSpoolEnvironment environment,
                                                                         Error* error, std::string* failedStage) {
  clearError(error);
  FileOperations& files = environment.files != nullptr ? *environment.files : systemFileOperations();
  Error folderError;
  const UniqueFd folder = openOwnerOnlyDirectory(location.base, location.folder, false, &folderError, files);
  if (!folder) {
    return failCreation(error, failedStage, stderr_spool_stage::kOpenParent, folderError.systemErrno,
                        "The session folder could not be opened for the receiver's log.");
  }
  Error fileError;
  PrivateFileStep step = PrivateFileStep::none;
  UniqueFd file = createPrivateFile(folder.get(), location.fileName, &fileError, files, &step);
  // Only the step tells a file that was never made from one that failed afterwards; every other
  // step is reported as the protect stage.
  if (!file && step == PrivateFileStep::create) {
    return failCreation(error, failedStage, stderr_spool_stage::kCreate, fileError.systemErrno,
                        "The receiver's log could not be created.");
  }
  if (!file) {
    return failCreation(error, failedStage, stderr_spool_stage::kProtect, fileError.systemErrno,
                        "The receiver's log could not be protected.");
  }
  return std::make_unique<OstrelHelperStderrSpool>(CreationKey{}, std::move(file), maximumBytes, environment);
}

// Public for make_unique, yet only create() can supply the key. The seams are kept as references,
// so they must outlive the spool. `lastSync_` reads `clock_`, which is declared before it and so
// is already bound.
OstrelHelperStderrSpool::OstrelHelperStderrSpool(CreationKey key, UniqueFd fd, std::uint64_t maximumBytes,
                                                 StderrSpoolEnvironment environment)
    : fd_(std::move(fd)),
      maximumBytes_(std::max(maximumBytes, kStderrSpoolMinimumBytes)),
      files_(environment.files != nullptr ? *environment.files : systemFileOperations()),
      clock_(environment.clock != nullptr ? *environment.clock : systemStudioClock()),
      log_(environment.log != nullptr ? *environment.log : systemLog()),
      lastSync_(clock_.monotonicSeconds()) {
  static_cast<void>(key);
}

// Without finish() the file is closed unsynchronised and a close error is lost; after it the
// descriptor is already released, so nothing is closed twice.
OstrelHelperStderrSpool::~OstrelHelperStderrSpool() {
  if (fd_) static_cast<void>(files_.close(fd_.release()));
}

void OstrelHelperStderrSpool::appendData(std::string_view bytes) {
  if (bytes.empty() || finished_ || failureSummary_ || truncated_ || !fd_) return;
  // Room for the 71-byte note is held back from the start. With a limit of 256 and 100 bytes
  // written, 85 remain: a 100-byte chunk keeps 85, and the note brings the file to exactly 256.
  const std::uint64_t reserved = kStderrByteLimitNote.size() + bytesWritten_;
  const std::uint64_t room = maximumBytes_ > reserved ? maximumBytes_ - reserved : 0;
  const std::string_view kept = bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), room)));
  Error writeError;
  if (!writeAllBytes(fd_.get(), kept, &writeError, files_))
    return fail(stderr_spool_stage::kWrite, writeError.systemErrno);
  std::uint64_t written = kept.size();
  if (kept.size() < bytes.size()) {
    truncated_ = true;
    if (!writeAllBytes(fd_.get(), kStderrByteLimitNote, &writeError, files_)) {
      // Counts the kept bytes first, because fail() leaves this count standing if it cannot read
      // the file's size.
      bytesWritten_ += written;
      return fail(stderr_spool_stage::kWriteCap, writeError.systemErrno);
    }
    written += kStderrByteLimitNote.size();
  }
  bytesWritten_ += written;
  unsyncedBytes_ += written;
  // The interval is checked only when a chunk arrives, so a quiet file waits for its next chunk or
  // finish().
  if (truncated_ || unsyncedBytes_ > kStderrSpoolUnsyncedByteLimit ||
      clock_.monotonicSeconds() - lastSync_ >= kStderrSpoolSyncIntervalSeconds) {
    synchronise();
  }
}

void OstrelHelperStderrSpool::synchronise() {
  int result = 0;
  do {
    result = files_.fsync(fd_.get());
  } while (result != 0 && errno == EINTR);
  if (result != 0) return fail(stderr_spool_stage::kSync, errno);
  unsyncedBytes_ = 0;
  lastSync_ = clock_.monotonicSeconds();
}

void OstrelHelperStderrSpool::finish() {
  if (finished_) return;
  finished_ = true;
  if (!fd_) return;
  if (!failureSummary_) synchronise();
  // Closes even after a failure. The descriptor is released first, so fail() skips fstat and the
  // count stays as it was.
  if (files_.close(fd_.release()) != 0) fail(stderr_spool_stage::kClose, errno);
}

void OstrelHelperStderrSpool::fail(std::string_view stage, int code) {
  if (failureSummary_) return;
  // A failed write may have stored part of its bytes: the file's size is the truth.
  struct stat status {};
  if (fd_ && files_.fstat(fd_.get(), &status) == 0) bytesWritten_ = static_cast<std::uint64_t>(status.st_size);
  failureSummary_ = StderrSpoolFailure{std::string(kSystemErrorDomain), code, std::string(stage)};
  log_.error(std::string(kFailureLogPrefix) + std::string(stage) + " (" + std::to_string(code) + ")");
}

}  // namespace ostrel::studio
