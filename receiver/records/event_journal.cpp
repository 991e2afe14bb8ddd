/*
 * Writes sensor event records to one private file as JSON lines and refuses to go on after the
 * first failure. Creation checks the arguments and makes the file; an append then encodes a whole
 * batch in memory, checks it against the limits and writes it. The counters, the closed flag and
 * the latched failure are shared state under one mutex. A run should end with synchronizeAndClose,
 * since the destructor closes the descriptor without an fsync.
 */
#include "receiver/records/event_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>

#include "common/private_file.h"
#include "common/system_error.h"
#include "common/unique_fd.h"

namespace ostrel::receiver {
namespace {

constexpr std::size_t kSensorSerialLength = 8;

using Code = EventJournalErrorCode;

Error journalError(Code code, std::string message, int systemErrno = 0) {
  Error error = makeError(code, std::move(message), systemErrno);
  if (systemErrno != 0) {
    error.underlying = std::make_shared<const Error>(systemError(systemErrno, std::strerror(systemErrno)));
  }
  return error;
}

bool failJournal(Error* out, Code code, std::string message, int systemErrno = 0) {
  if (out != nullptr) *out = journalError(code, std::move(message), systemErrno);
  return false;
}

bool isAlphanumericASCII(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isValidJournalSerial(const std::string& serial) {
  if (serial.size() != kSensorSerialLength) return false;
  for (const char c : serial) {
    if (!isAlphanumericASCII(c)) return false;
  }
  return true;
}

// JSON has no NaN or infinity; such a record is not a JSON object.
bool holdsOnlyFiniteNumbers(const Json& value) {
  // Arrays and object values are walked recursively, so the NaN in [1, {"a": [NaN]}] is found at
  // the third level; integers, strings, booleans and null pass.
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& element : value) {
      if (!holdsOnlyFiniteNumbers(element)) return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<OstrelPrivateEventJournal> OstrelPrivateEventJournal::create(const std::string& path,
                                                                             const std::string& sensorSerial,
                                                                             Error* error, FileOperations& files) {
  return create(path, sensorSerial, kPrivateEventJournalDefaultByteBudget, error, files);
}

std::unique_ptr<OstrelPrivateEventJournal> OstrelPrivateEventJournal::create(const std::string& path,
                                                                             const std::string& sensorSerial,
                                                                             std::uint64_t byteBudget, Error* error,
                                                                             FileOperations& files) {
  clearError(error);
  const std::filesystem::path whole(path);
  // A path ending in a slash, such as "cycle/", has an empty filename and is refused below.
  const std::string name = whole.filename().string();
  if (path.empty() || name.empty() || !isValidJournalSerial(sensorSerial) || byteBudget < 1 ||
      byteBudget > kPrivateEventJournalDefaultByteBudget) {
    failJournal(error, Code::InvalidArguments, "Private event journal arguments are invalid.");
    return nullptr;
  }
  const std::string folderPath = whole.has_parent_path() ? whole.parent_path().string() : ".";
  UniqueFd folder(files.openAt(AT_FDCWD, folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!folder) {
    failJournal(error, Code::CreateFailed, "Unable to create a new private event journal.", errno);
    return nullptr;
  }
  Error failure;
  PrivateFileStep step = PrivateFileStep::none;
  UniqueFd file = createPrivateFile(folder.get(), name, &failure, files, &step);
  // step tells how far createPrivateFile came: a failure at the create step becomes CreateFailed,
  // a failure at another step SecureFailed.
  if (!file && step == PrivateFileStep::create) {
    failJournal(error, Code::CreateFailed, "Unable to create a new private event journal.", failure.systemErrno);
    return nullptr;
  }
  if (!file) {
    failJournal(error, Code::SecureFailed, "Unable to secure the private event journal.", failure.systemErrno);
    return nullptr;  // the created empty file remains
  }
  return std::unique_ptr<OstrelPrivateEventJournal>(
      new OstrelPrivateEventJournal(files, file.release(), sensorSerial, byteBudget));
}

OstrelPrivateEventJournal::OstrelPrivateEventJournal(FileOperations& files, int fileDescriptor,
                                                     std::string sensorSerial, std::uint64_t byteBudget)
    : files_(files), fileDescriptor_(fileDescriptor), sensorSerial_(std::move(sensorSerial)), byteBudget_(byteBudget) {}

OstrelPrivateEventJournal::~OstrelPrivateEventJournal() {
  if (fileDescriptor_ >= 0) ::close(fileDescriptor_);
}

bool OstrelPrivateEventJournal::failWithError(const Error& failure, Error* error) {
  // Only the first failure is stored, so a caller that got AppendFailed and tries again sees
  // AppendFailed, not a later code. Callers may pass *latchedFailure_ itself, because the
  // assignment is then skipped.
  if (!latchedFailure_) latchedFailure_ = failure;
  if (error != nullptr) *error = *latchedFailure_;
  return false;
}

std::optional<std::string> OstrelPrivateEventJournal::encodedRecordForCandidate(const Json& candidate,
                                                                                std::uint64_t sequence,
                                                                                Error* error) const {
  if (!candidate.is_object()) {
    failJournal(error, Code::InvalidRecord, "Private event batch contains a non-object record.");
    return std::nullopt;
  }
  // The copy leaves the caller's batch untouched, and the assignments replace a "sequence" or
  // "sensorSerial" the caller put in.
  Json record = candidate;
  record["sequence"] = sequence;
  record["sensorSerial"] = sensorSerial_;
  if (!holdsOnlyFiniteNumbers(record)) {
    failJournal(error, Code::InvalidRecord, "Private event record is not valid JSON.");
    return std::nullopt;
  }
  auto encoded = serializeJSON(record, nullptr);
  if (!encoded) {
    failJournal(error, Code::InvalidRecord, "Unable to encode a private event record.");
    return std::nullopt;
  }
  if (encoded->size() > kPrivateEventJournalMaximumRecordBytes) {
    failJournal(error, Code::RecordTooLarge, "Private event record exceeds the byte limit.");
    return std::nullopt;
  }
  return encoded;
}

// Works in two phases: checking and encoding change no journal state but the latch, then the
// buffer is written and the counters move. A refused batch, even one that is merely not an array,
// latches and ends appending for this journal. An empty array succeeds with nothing written.
bool OstrelPrivateEventJournal::appendEvents(const Json& batch, Error* error) {
  clearError(error);
  std::lock_guard lock(mutex_);
  if (latchedFailure_) return failWithError(*latchedFailure_, error);
  if (closed_ || fileDescriptor_ < 0) {
    return failWithError(journalError(Code::Closed, "The private event journal is already closed."), error);
  }
  if (!batch.is_array()) {
    return failWithError(journalError(Code::InvalidArguments, "Private event batch must be an array."), error);
  }
  if (batch.size() > kPrivateEventJournalMaximumBatchEventCount) {
    return failWithError(journalError(Code::BatchTooLarge, "Private event batch exceeds the event-count limit."),
                         error);
  }
  // Compares by subtraction because nextSequence_ + batch.size() could wrap. With nextSequence_
  // two below the maximum, a batch of 2 passes and a batch of 3 fails.
  if (batch.size() > std::numeric_limits<std::uint64_t>::max() - nextSequence_) {
    return failWithError(journalError(Code::SequenceOverflow, "Private event sequence would overflow."), error);
  }

  std::string buffer;
  std::uint64_t index = 0;
  // nextSequence_ stays put while encoding, so a bad third record fails the batch before a byte is
  // written or a number is used up.
  for (const Json& candidate : batch) {
    Error recordError;
    auto record = encodedRecordForCandidate(candidate, nextSequence_ + index, &recordError);
    if (!record) return failWithError(recordError, error);
    // The 1 is the newline. Eight records of the largest size, 1,048,575 bytes, fill the batch
    // limit exactly: 8 * 1,048,576 = 8,388,608.
    if (buffer.size() + record->size() + 1 > kPrivateEventJournalMaximumBatchBytes) {
      return failWithError(journalError(Code::BatchTooLarge, "Private event batch exceeds the byte limit."), error);
    }
    buffer += *record;
    buffer.push_back('\n');
    ++index;
  }

  // bytesWritten_ never passes byteBudget_, because this check comes before the write loop, so the
  // subtraction cannot wrap. With a budget of 100 and 60 written, a buffer of 40 fits and one of
  // 41 fails.
  if (byteBudget_ - bytesWritten_ < buffer.size()) {
    return failWithError(journalError(Code::BudgetExhausted, "Private event journal reached its total byte budget."),
                         error);
  }

  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t wrote = files_.write(fileDescriptor_, buffer.data() + done, buffer.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // A zero result sets no errno and could make the loop spin, so it is reported as EIO. Bytes
    // from earlier partial writes stay in the file and in bytesWritten_, while nextSequence_ does
    // not move; the latch keeps later records from following a cut-off line.
    if (wrote <= 0) {
      const int systemErrno = wrote == 0 ? EIO : errno;
      return failWithError(journalError(Code::AppendFailed, "Unable to append the private event journal.", systemErrno),
                           error);
    }
    done += static_cast<std::size_t>(wrote);
    bytesWritten_ += static_cast<std::uint64_t>(wrote);
  }
  nextSequence_ += batch.size();
  return true;
}

bool OstrelPrivateEventJournal::synchronizeWithoutClosing(Error* error) {
  clearError(error);
  std::lock_guard lock(mutex_);
  if (latchedFailure_) return failWithError(*latchedFailure_, error);
  if (closed_ || fileDescriptor_ < 0) {
    return failWithError(journalError(Code::Closed, "The private event journal is closed."), error);
  }
  int result = 0;
  do {
    result = files_.fsync(fileDescriptor_);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    return failWithError(journalError(Code::SynchronizeFailed,
                                      "Unable to synchronize the private event journal before the request.", errno),
                         error);
  }
  return true;
}

bool OstrelPrivateEventJournal::synchronizeAndClose(Error* error) {
  clearError(error);
  std::lock_guard lock(mutex_);
  if (!closed_ && fileDescriptor_ >= 0) {
    int result = 0;
    do {
      result = files_.fsync(fileDescriptor_);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      // The failure goes to the latch alone here: the descriptor must still be closed, and the end
      // of the method reports the first failure.
      failWithError(journalError(Code::SynchronizeFailed, "Unable to synchronize the private event journal.", errno),
                    nullptr);
    }
    closed_ = true;
    // The member becomes -1 before the close, so neither a second call nor the destructor can
    // close a number the system may have reused. A failed close is not repeated for the same
    // reason.
    const int descriptor = std::exchange(fileDescriptor_, -1);
    if (files_.close(descriptor) != 0) {
      failWithError(journalError(Code::CloseFailed, "Unable to close the private event journal.", errno), nullptr);
    }
  }
  closed_ = true;
  if (latchedFailure_) return failWithError(*latchedFailure_, error);
  return true;
}

std::optional<Error> OstrelPrivateEventJournal::latchedFailure() const {
  // The mutex is not recursive, so this and the other getters must not be called from a method
  // that already holds it.
  std::lock_guard lock(mutex_);
  return latchedFailure_;
}

std::uint64_t OstrelPrivateEventJournal::nextSequence() const {
  std::lock_guard lock(mutex_);
  return nextSequence_;
}

std::uint64_t OstrelPrivateEventJournal::bytesWritten() const {
  std::lock_guard lock(mutex_);
  return bytesWritten_;
}

bool OstrelPrivateEventJournal::isClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace ostrel::receiver
