#include "studio/journal/application_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <future>

#include "common/json.h"
#include "common/json_length.h"
#include "common/private_file.h"
#include "common/system_error.h"
#include "common/unicode_text.h"
#include "imaging/delivery/lowercase_uuid.h"
#include "studio/journal/millisecond_timestamp.h"
#include "studio/shell/owner_only_files.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kWriterQueueLabel = "org.ostrel.studio.application-journal";
constexpr std::string_view kCapPolicy = "stop_ordinary_events_keep_control_markers";
constexpr std::string_view kDropReason = "queue_full_oversized_or_invalid_record";
constexpr std::uint64_t kJournalSchemaVersion = 1;
constexpr std::uint64_t kRecordCostPerNameUnit = 6;
constexpr std::uint64_t kRecordCostOverhead = 512;
// The cheapest record: a one-unit name and fields "{}".
constexpr std::uint64_t kEmptyFieldsLength = 2;
constexpr std::uint64_t kCheapestRecordCost = kEmptyFieldsLength + kRecordCostPerNameUnit + kRecordCostOverhead;
constexpr mode_t kLaunchFolderMode = 0700;
constexpr std::string_view kLogFailurePrefix = "Ostrel application journal IO failure: ";

std::string newUppercaseUUID() {
  std::string text = newLowercaseUUID();
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// The errno a failed resolution of the storage base stands for.
int errnoOfStorageFailure(const Error& error) {
  if (error.systemErrno != 0) return error.systemErrno;
  return error.is(PrivateStorageErrorCode::NoHome) ? ENOENT : EACCES;
}

}  // namespace

OstrelApplicationJournal::OstrelApplicationJournal(std::shared_ptr<PrivateStorageRoot> storage,
                                                   std::filesystem::path folder, JournalOptions options)
    : storage_(std::move(storage)),
      folder_(std::move(folder)),
      maxQueuedBytes_(std::max(options.maxQueuedBytes, kJournalMinimumQueuedBytes)),
      maxFileBytes_(std::max(options.maxFileBytes, kJournalMinimumFileBytes)),
      files_(options.files != nullptr ? *options.files : systemFileOperations()),
      clock_(options.clock != nullptr ? *options.clock : systemStudioClock()),
      timers_(options.timers),
      log_(options.log != nullptr ? *options.log : systemLog()),
      launchIdentifier_(newUppercaseUUID()),
      // Room for every record the queue budget can hold, within reason.
      pending_(static_cast<std::size_t>(
          std::min<std::uint64_t>(maxQueuedBytes_ / kCheapestRecordCost, kPendingJournalRecordSlotsAtMost))),
      writer_(std::string(kWriterQueueLabel), "journal") {
  writer_.post([this] { begin(); });
}

OstrelApplicationJournal::~OstrelApplicationJournal() {
  writer_.postAndWait([this] {
    timer_.reset();
    if (file_) {
      const int closed = files_.close(file_.release());
      static_cast<void>(closed);  // released without a closing record; nothing is left to report to
    }
  });
}

// --- Callers' side ----------------------------------------------------------

void OstrelApplicationJournal::recordEvent(std::string_view event, Json fields) {
  const auto wall = clock_.wallTime();
  const double monotonic = clock_.monotonicSeconds();
  const std::optional<std::size_t> nameUnits = utf16Length(event);
  bool valid = nameUnits && *nameUnits >= 1 && *nameUnits <= kJournalMaximumEventNameUnits && fields.is_object();
  std::uint64_t cost = 0;
  if (valid) {
    // Measured by a serialisation into a counter: the writer makes the line
    // itself, so the caller keeps no text and allocates none.
    // A record that cannot be written is counted as dropped; the journal has
    // nowhere else to put its cause.
    const std::optional<std::size_t> length = serializedJSONLength(fields, nullptr);
    valid = length.has_value();
    if (valid) cost = *length + kRecordCostPerNameUnit * *nameUnits + kRecordCostOverhead;
  }
  const std::lock_guard lock(stateMutex_);
  if (!valid || finishing_ || cost > kJournalEventByteLimit || queuedBytes_ + cost > maxQueuedBytes_) {
    countDropLocked(true);
    return;
  }
  queuedBytes_ += cost;
  // The record goes into a slot made beforehand and joins the batch waiting
  // for the writer, if there is one: the call allocates nothing and, while
  // the writer is busy, queues no task. Under the lock, so that the writer
  // takes the records in the order they were accepted.
  if (pending_.push(event, std::move(fields), wall, monotonic, cost)) {
    writer_.post([this] { writeAcceptedBatch(); });
  }
}

void OstrelApplicationJournal::countDropLocked(bool scheduleReport) {
  ++droppedRecordCount_;
  if (!scheduleReport || dropReportPending_ || finishing_) return;
  dropReportPending_ = true;
  pending_.closeBatch();
  writer_.post([this] { writeDropReport(); });
}

void OstrelApplicationJournal::finishWithCompletion(std::function<void()> completion) {
  const std::lock_guard lock(stateMutex_);
  finishing_ = true;
  pending_.closeBatch();
  writer_.post([this, completion = std::move(completion)] { close(completion); });
}

void OstrelApplicationJournal::finishAndWait() {
  if (writer_.isCurrent()) {
    {
      const std::lock_guard lock(stateMutex_);
      finishing_ = true;
    }
    close(nullptr);
    return;
  }
  std::promise<void> closed;
  finishWithCompletion([&closed] { closed.set_value(); });
  closed.get_future().wait();
}

void OstrelApplicationJournal::waitUntilWritten() {
  // Every record accepted so far is in a batch whose task is already queued.
  writer_.postAndWait([] {});
}

std::optional<JournalFailure> OstrelApplicationJournal::failureSummary() const {
  const std::lock_guard lock(stateMutex_);
  return failure_;
}

std::uint64_t OstrelApplicationJournal::droppedRecordCount() const {
  const std::lock_guard lock(stateMutex_);
  return droppedRecordCount_;
}

std::optional<std::filesystem::path> OstrelApplicationJournal::logPath() const {
  const std::lock_guard lock(stateMutex_);
  return logPath_;
}

bool OstrelApplicationJournal::failed() const { return failed_.load(); }

void OstrelApplicationJournal::latch(std::string_view stage, int errnoValue) {
  {
    const std::lock_guard lock(stateMutex_);
    if (failure_) return;
    failure_ = JournalFailure{std::string(kSystemErrorDomain), errnoValue, std::string(stage)};
    failed_.store(true);
  }
  log_.error(std::string(kLogFailurePrefix) + std::string(stage) + " (" + std::to_string(errnoValue) + ")");
}

// --- Writer's side ----------------------------------------------------------

void OstrelApplicationJournal::begin() {
  Error error;
  const std::optional<std::filesystem::path> base = storage_->resolve(&error);
  if (!base) return latch(journal_stage::kOpenRoot, errnoOfStorageFailure(error));
  const UniqueFd root = openOwnerOnlyDirectory(*base, folder_, true, &error, files_);
  if (!root) return latch(journal_stage::kOpenRoot, error.systemErrno);

  if (files_.mkdirAt(root.get(), launchIdentifier_.c_str(), kLaunchFolderMode) != 0) {
    return latch(journal_stage::kCreateLaunch, errno);
  }
  const UniqueFd launch(
      files_.openAt(root.get(), launchIdentifier_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!launch) return latch(journal_stage::kOpenLaunch, errno);
  // The mode of the new folder is set through its descriptor, so the umask
  // cannot change it.
  if (files_.fchmod(launch.get(), kLaunchFolderMode) != 0) return latch(journal_stage::kCreateLaunch, errno);

  const std::string fileName(kApplicationJournalFileName);
  PrivateFileStep step = PrivateFileStep::none;
  file_ = createPrivateFile(launch.get(), fileName, &error, files_, &step);
  if (!file_ && step == PrivateFileStep::create) return latch(journal_stage::kCreateLog, error.systemErrno);
  {
    const std::lock_guard lock(stateMutex_);
    logPath_ = *base / folder_ / launchIdentifier_ / fileName;
  }
  // The file stays, empty, when its mode could not be set.
  if (!file_) return latch(journal_stage::kProtectLog, error.systemErrno);

  writeControlRecord(journal_event::kStarted, Json{{"fileByteLimit", maxFileBytes_},
                                                   {"queuedByteLimit", maxQueuedBytes_},
                                                   {"eventByteLimit", kJournalEventByteLimit},
                                                   {"capPolicy", kCapPolicy},
                                                   {"schemaVersion", kJournalSchemaVersion}});
  synchronize();
  // The writer's own timed wait synchronises between records; timers given
  // in its place (tests fire them by hand) hand each tick to the writer.
  if (timers_ != nullptr) {
    timer_ = timers_->start(kJournalSynchronisationIntervalSeconds, [this] {
      const std::lock_guard lock(stateMutex_);
      pending_.closeBatch();
      writer_.post([this] { synchronize(); });
    });
  } else {
    timer_ = writer_.startRepeating(kJournalSynchronisationIntervalSeconds, [this] { synchronize(); });
  }
}

void OstrelApplicationJournal::writeAcceptedBatch() {
  std::size_t length = 0;
  {
    const std::lock_guard lock(stateMutex_);
    length = pending_.takeBatch();
  }
  for (std::size_t index = 0; index < length; ++index) writeNextAcceptedRecord();
}

void OstrelApplicationJournal::writeNextAcceptedRecord() {
  {
    const std::lock_guard lock(stateMutex_);
    pending_.popInto(current_);
  }
  writeAcceptedRecord(current_.event(), current_.fields, current_.wall, current_.monotonic, current_.cost);
  current_.fields = nullptr;  // the caller's fields are freed here, outside the lock
}

void OstrelApplicationJournal::writeAcceptedRecord(std::string_view event, const Json& fields,
                                                   std::chrono::system_clock::time_point wall, double monotonic,
                                                   std::uint64_t cost) {
  const bool dropped = capped_ || failed();
  if (!dropped) writeRecord(RecordKind::Ordinary, event, fields, wall, monotonic);
  const std::lock_guard lock(stateMutex_);
  if (dropped) countDropLocked(false);
  queuedBytes_ -= cost;
}

void OstrelApplicationJournal::writeDropReport() {
  std::uint64_t count = 0;
  {
    const std::lock_guard lock(stateMutex_);
    dropReportPending_ = false;
    count = droppedRecordCount_;
  }
  if (count == reportedDropCount_ || closed_ || capped_) return;
  reportedDropCount_ = count;
  writeRecord(RecordKind::Ordinary, journal_event::kRecordsDropped,
              Json{{"totalDropped", count}, {"reason", kDropReason}}, clock_.wallTime(), clock_.monotonicSeconds());
  synchronize();
}

void OstrelApplicationJournal::writeControlRecord(std::string_view event, const Json& fields) {
  writeRecord(RecordKind::Control, event, fields, clock_.wallTime(), clock_.monotonicSeconds());
}

void OstrelApplicationJournal::writeRecord(RecordKind kind, std::string_view event, const Json& fields,
                                           std::chrono::system_clock::time_point wall, double monotonic) {
  if (!file_ || closed_ || failed()) return;
  const Json record{{"sequence", sequence_},
                    {"timestampUTC", formatUTCMillisecondTimestamp(wall)},
                    {"monotonicSeconds", monotonic},
                    {"launchID", launchIdentifier_},
                    {"event", event},
                    {"fields", fields}};
  // The journal's own failure goes to the system log as its stage.
  std::optional<std::string> line = serializeJSON(record, nullptr);
  if (!line) return latch(journal_stage::kSerializeControl, EINVAL);
  line->push_back('\n');

  const bool ordinary = kind == RecordKind::Ordinary;
  if (ordinary && line->size() > kJournalEventByteLimit) {
    const std::lock_guard lock(stateMutex_);
    return countDropLocked(true);
  }
  const std::uint64_t limit = ordinary ? maxFileBytes_ - kJournalControlReserveBytes : maxFileBytes_;
  if (bytesWritten_ + line->size() > limit) {
    if (!ordinary || capped_) return;
    capped_ = true;
    {
      const std::lock_guard lock(stateMutex_);
      countDropLocked(false);
    }
    writeControlRecord(journal_event::kFileCapped,
                       Json{{"fileByteLimit", maxFileBytes_}, {"ordinaryEventsStopped", true}});
    return synchronize();
  }

  Error error;
  if (!writeAllBytes(file_.get(), *line, &error, files_)) {
    // Whatever part of the line reached the file goes, so the file ends with
    // the last whole record.
    const int truncated = ::ftruncate(file_.get(), static_cast<off_t>(bytesWritten_));
    static_cast<void>(truncated);  // the write failure is what gets reported
    return latch(journal_stage::kWriteLog, error.systemErrno);
  }
  ++sequence_;
  bytesWritten_ += line->size();
  if (++unsyncedRecords_ >= kJournalRecordsPerSynchronisation) synchronize();
}

void OstrelApplicationJournal::synchronize() {
  if (!file_ || closed_ || unsyncedRecords_ == 0) return;
  int result = 0;
  do {
    result = files_.fsync(file_.get());
  } while (result != 0 && errno == EINTR);
  if (result != 0) latch(journal_stage::kSyncLog, errno);
  unsyncedRecords_ = 0;
}

void OstrelApplicationJournal::close(const std::function<void()>& completion) {
  if (!closed_) {
    timer_.reset();
    std::uint64_t dropped = 0;
    {
      const std::lock_guard lock(stateMutex_);
      dropped = droppedRecordCount_;
    }
    writeControlRecord(journal_event::kFinished, Json{{"totalDropped", dropped}, {"fileCapped", capped_}});
    synchronize();
    if (file_ && files_.close(file_.release()) != 0) latch(journal_stage::kCloseLog, errno);
    closed_ = true;
  }
  if (completion) completion();
}

std::shared_ptr<OstrelApplicationJournal> openLaunchJournal(std::shared_ptr<PrivateStorageRoot> storage,
                                                            JournalOptions options) {
  if (!storage->namedPath()) return nullptr;
  return std::make_shared<OstrelApplicationJournal>(std::move(storage), std::filesystem::path(kDiagnosticsFolderName),
                                                    options);
}

}  // namespace ostrel::studio
