#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file_operations.h"
#include "common/json.h"

namespace ostrel::receiver {

inline constexpr std::string_view kPrivateEventJournalErrorDomain = "OstrelPrivateEventJournalErrorDomain";

// The journal's failures; records carry these numbers, so they never change.
enum class EventJournalErrorCode : int {
  InvalidArguments = 1,  // a bad path, serial, budget or batch
  CreateFailed = 2,
  SecureFailed = 3,   // mode 0600 could not be set
  InvalidRecord = 4,  // not an object, not finite, or not encodable
  RecordTooLarge = 5,
  BatchTooLarge = 6,  // by count or by bytes
  BudgetExhausted = 7,
  AppendFailed = 8,
  SynchronizeFailed = 9,
  CloseFailed = 10,
  Closed = 11,
  SequenceOverflow = 12,
};

// Budgets of one journal.
inline constexpr std::size_t kPrivateEventJournalMaximumBatchEventCount = 4096;
inline constexpr std::uint64_t kPrivateEventJournalDefaultByteBudget = 134'217'728;  // also the largest
inline constexpr std::size_t kPrivateEventJournalMaximumRecordBytes = 1'048'575;     // without newline
inline constexpr std::size_t kPrivateEventJournalMaximumBatchBytes = 8'388'608;      // records and newlines

// The append-only JSON-lines journal ("events.jsonl") of one cycle folder.
// Every record is the caller's object with "sequence" (0, 1, 2 ... without
// gaps) and "sensorSerial" set by the journal, compact with sorted keys, and
// a newline. The first failure is latched: every later call returns it.
// Every operation takes the journal's lock, so records from several threads
// never interleave.
class OstrelPrivateEventJournal {
 public:
  // Creates `path` new (exclusive, no symbolic link, close-on-exec, 0600)
  // through `files`, which the journal then uses for its whole life.
  // `sensorSerial` is exactly 8 ASCII letters or digits; `byteBudget` from 1
  // to 134,217,728. Failures: InvalidArguments, CreateFailed, SecureFailed.
  [[nodiscard]] static std::unique_ptr<OstrelPrivateEventJournal> create(
      const std::string& path, const std::string& sensorSerial, Error* error,
      FileOperations& files = systemFileOperations());
  [[nodiscard]] static std::unique_ptr<OstrelPrivateEventJournal> create(
      const std::string& path, const std::string& sensorSerial, std::uint64_t byteBudget, Error* error,
      FileOperations& files = systemFileOperations());
  ~OstrelPrivateEventJournal();  // closes a still open file without synchronising

  OstrelPrivateEventJournal(const OstrelPrivateEventJournal&) = delete;
  OstrelPrivateEventJournal& operator=(const OstrelPrivateEventJournal&) = delete;

  // `batch` must be an array of at most 4096 objects. All records of one call
  // are written together or none, except after a failed write.
  [[nodiscard]] bool appendEvents(const Json& batch, Error* error);

  // fsync of everything written so far.
  [[nodiscard]] bool synchronizeWithoutClosing(Error* error);

  // fsync and close; true only when no failure is latched before or during
  // the call. A second call does nothing but report the latched state.
  [[nodiscard]] bool synchronizeAndClose(Error* error);

  std::optional<Error> latchedFailure() const;
  std::uint64_t nextSequence() const;
  std::uint64_t bytesWritten() const;
  bool isClosed() const;

 private:
  OstrelPrivateEventJournal(FileOperations& files, int fileDescriptor, std::string sensorSerial,
                            std::uint64_t byteBudget);

  // Latches `failure` unless one is latched already, hands the latched (first)
  // one to `error` and returns false. Called with the lock held.
  bool failWithError(const Error& failure, Error* error);
  [[nodiscard]] std::optional<std::string> encodedRecordForCandidate(const Json& candidate, std::uint64_t sequence,
                                                                     Error* error) const;

  mutable std::mutex mutex_;
  // The file operations the journal was created with.
  FileOperations& files_;
  int fileDescriptor_ = -1;
  std::string sensorSerial_;
  std::uint64_t byteBudget_ = 0;
  std::uint64_t bytesWritten_ = 0;
  std::uint64_t nextSequence_ = 0;
  std::optional<Error> latchedFailure_;
  bool closed_ = false;
};

}  // namespace ostrel::receiver

namespace ostrel {

template <>
struct ErrorDomainOf<receiver::EventJournalErrorCode> {
  static constexpr std::string_view name = receiver::kPrivateEventJournalErrorDomain;
};

}  // namespace ostrel
