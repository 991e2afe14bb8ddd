#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/file_operations.h"
#include "common/json.h"
#include "common/unique_fd.h"
#include "studio/journal/pending_journal_records.h"
#include "studio/runtime/periodic_timer.h"
#include "studio/runtime/serial_queue.h"
#include "studio/runtime/studio_clock.h"
#include "studio/runtime/system_log.h"
#include "studio/shell/private_storage_root.h"

namespace ostrel::studio {

// The folder of the journals inside the private storage base, and the file
// each launch writes in a new folder named by its launch identifier.
inline constexpr std::string_view kDiagnosticsFolderName = "Diagnostics";
inline constexpr std::string_view kApplicationJournalFileName = "application.jsonl";

// Budgets: bytes waiting for the writer, bytes per record, bytes in the file.
// Control records may use the last kJournalControlReserveBytes of the file
// budget, which ordinary records never reach.
inline constexpr std::uint64_t kJournalDefaultQueuedBytes = 262'144;
inline constexpr std::uint64_t kJournalDefaultFileBytes = 4'194'304;
inline constexpr std::uint64_t kJournalMinimumQueuedBytes = 256;
inline constexpr std::uint64_t kJournalMinimumFileBytes = 8192;
inline constexpr std::uint64_t kJournalEventByteLimit = 16'384;
inline constexpr std::uint64_t kJournalControlReserveBytes = 4096;
inline constexpr std::size_t kJournalMaximumEventNameUnits = 128;

// Synchronisation: after this many records, and on every timer tick.
inline constexpr std::uint64_t kJournalRecordsPerSynchronisation = 16;
inline constexpr double kJournalSynchronisationIntervalSeconds = 1.0;

// The journal's own records.
namespace journal_event {
inline constexpr std::string_view kStarted = "journal_started";
inline constexpr std::string_view kFileCapped = "journal_file_capped";
inline constexpr std::string_view kFinished = "journal_finished";
inline constexpr std::string_view kRecordsDropped = "journal_records_dropped";
}  // namespace journal_event

// The steps whose failure the journal latches.
namespace journal_stage {
inline constexpr std::string_view kOpenRoot = "open_root";
inline constexpr std::string_view kCreateLaunch = "create_launch";
inline constexpr std::string_view kOpenLaunch = "open_launch";
inline constexpr std::string_view kCreateLog = "create_log";
inline constexpr std::string_view kProtectLog = "protect_log";
inline constexpr std::string_view kWriteLog = "write_log";
inline constexpr std::string_view kSyncLog = "sync_log";
inline constexpr std::string_view kCloseLog = "close_log";
inline constexpr std::string_view kSerializeControl = "serialize_control";
}  // namespace journal_stage

// The first failure of the journal's file: always of the system error
// domain, with the errno of the step that failed.
struct JournalFailure {
  std::string domain;
  int code = 0;
  std::string stage;

  Json toJson() const { return Json{{"domain", domain}, {"code", code}, {"stage", stage}}; }
};

// What a journal may be given in place of the system's: budgets, file
// operations (the fault seam), clocks, the synchronisation timer and the
// system log.
struct JournalOptions {
  std::uint64_t maxQueuedBytes = kJournalDefaultQueuedBytes;  // raised to at least 256
  std::uint64_t maxFileBytes = kJournalDefaultFileBytes;      // raised to at least 8192
  FileOperations* files = nullptr;
  StudioClock* clock = nullptr;
  // Null: the writer thread synchronises on its own timed wait.
  PeriodicTimers* timers = nullptr;
  SystemLog* log = nullptr;
};

// The diagnostics journal of one launch: "application.jsonl" in a new folder
// named by the launch identifier (an upper-case UUID) inside "Diagnostics" in
// the private storage base. Each line is one compact JSON object with sorted
// keys (at every level) and a line feed: "sequence" (0, 1, 2 ... over the
// lines written), "timestampUTC" (24 characters, milliseconds),
// "monotonicSeconds", "launchID", "event" and "fields".
//
// Any thread may hand it a record; the caller never waits for the disk: it
// measures the record, takes a lock briefly and queues it. One writer thread
// owns the file. The journal is bounded three ways (bytes waiting, bytes per
// record, bytes in the file), reports what it had to drop, and keeps room for
// its control records (how it started, that it was capped, how it finished).
//
// A failure of the file never disturbs the application: the journal latches
// the first one as {domain, code, stage}, writes one line to the system log
// and from then on writes nothing.
class OstrelApplicationJournal {
 public:
  // Starts the journal below `storage`'s base in `folder` (a relative path,
  // normally "Diagnostics"). Returns at once and never fails: the writer sets
  // the files up on its own thread.
  OstrelApplicationJournal(std::shared_ptr<PrivateStorageRoot> storage, std::filesystem::path folder,
                           JournalOptions options = {});
  // Runs what was accepted, stops the timer and closes a file still open,
  // without a closing record.
  ~OstrelApplicationJournal();
  OstrelApplicationJournal(const OstrelApplicationJournal&) = delete;
  OstrelApplicationJournal& operator=(const OstrelApplicationJournal&) = delete;

  // Accepts or drops one ordinary record; any thread. Dropped: an event name
  // that is not 1 to 128 UTF-16 units of UTF-8, fields that are not a JSON
  // object that can be written, a cost (serialised fields + 6 x name length
  // + 512) above 16,384 bytes or above what the queue budget has left, and
  // anything after finishing began.
  void recordEvent(std::string_view event, Json fields);

  // Stops accepting records, writes "journal_finished" after every record
  // accepted before, closes the file and then calls `completion` (may be
  // empty) on the writer thread.
  void finishWithCompletion(std::function<void()> completion);
  // The same, returning once the file is closed.
  void finishAndWait();

  // Returns once the writer has handled every record accepted so far: for
  // tests and measurements, never for the application's own flow.
  void waitUntilWritten();

  [[nodiscard]] std::optional<JournalFailure> failureSummary() const;
  [[nodiscard]] std::uint64_t droppedRecordCount() const;
  const std::string& launchIdentifier() const { return launchIdentifier_; }
  // "application.jsonl" once the writer has created it.
  [[nodiscard]] std::optional<std::filesystem::path> logPath() const;

 private:
  enum class RecordKind { Ordinary, Control };

  void begin();
  // One writer task per batch of accepted records.
  void writeAcceptedBatch();
  void writeNextAcceptedRecord();
  void writeAcceptedRecord(std::string_view event, const Json& fields, std::chrono::system_clock::time_point wall,
                           double monotonic, std::uint64_t cost);
  void writeDropReport();
  void writeRecord(RecordKind kind, std::string_view event, const Json& fields,
                   std::chrono::system_clock::time_point wall, double monotonic);
  void writeControlRecord(std::string_view event, const Json& fields);
  void synchronize();
  void close(const std::function<void()>& completion);
  void latch(std::string_view stage, int errnoValue);
  // Under the state lock: counts one dropped record and, when asked and none
  // is pending, queues a drop report.
  void countDropLocked(bool scheduleReport);
  bool failed() const;

  const std::shared_ptr<PrivateStorageRoot> storage_;
  const std::filesystem::path folder_;
  const std::uint64_t maxQueuedBytes_;
  const std::uint64_t maxFileBytes_;
  FileOperations& files_;
  StudioClock& clock_;
  PeriodicTimers* const timers_;  // null: the writer's own timed wait
  SystemLog& log_;
  const std::string launchIdentifier_;

  // Shared with the callers' threads, under stateMutex_.
  mutable std::mutex stateMutex_;
  std::uint64_t queuedBytes_ = 0;
  std::uint64_t droppedRecordCount_ = 0;
  bool dropReportPending_ = false;
  bool finishing_ = false;
  std::optional<JournalFailure> failure_;
  std::optional<std::filesystem::path> logPath_;
  // Accepted records waiting for the writer. A task whose place among the
  // records matters is queued under this lock, after closing the open batch.
  PendingJournalRecords pending_;
  // Set with failure_, so that the writer checks it without the lock the
  // callers take.
  std::atomic<bool> failed_{false};

  // The writer thread's own.
  UniqueFd file_;
  std::uint64_t bytesWritten_ = 0;
  std::uint64_t unsyncedRecords_ = 0;
  std::uint64_t sequence_ = 0;
  std::uint64_t reportedDropCount_ = 0;
  bool capped_ = false;
  bool closed_ = false;
  std::unique_ptr<PeriodicTimer> timer_;
  // The record being written; its name's room is used again by the next.
  PendingJournalRecord current_;

  // Last: destroyed first, so that the tasks it still runs find every other
  // member alive.
  SerialQueue writer_;
};

// This launch's journal in `storage`'s "Diagnostics" folder, or nothing when
// no data folder can be named at all; the launch then runs without one.
[[nodiscard]] std::shared_ptr<OstrelApplicationJournal> openLaunchJournal(std::shared_ptr<PrivateStorageRoot> storage,
                                                                          JournalOptions options = {});

}  // namespace ostrel::studio
