#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace ostrel::studio {

// Event names up to this many bytes are kept in the record's slot itself;
// every name the studio uses fits, so handing one over allocates nothing.
inline constexpr std::size_t kPendingEventNameBytesInPlace = 47;

// At most this many slots are made up front, whatever the queue budget.
inline constexpr std::size_t kPendingJournalRecordSlotsAtMost = 4096;

// One accepted record on its way to the journal's writer: what the caller
// hands over, and the cost it was accepted at.
struct PendingJournalRecord {
  Json fields;
  std::chrono::system_clock::time_point wall;
  double monotonic = 0;
  std::uint64_t cost = 0;

  [[nodiscard]] std::string_view event() const {
    return nameInPlace ? std::string_view(shortName.data(), shortLength) : std::string_view(longName);
  }
  void setEvent(std::string_view name);

 private:
  std::array<char, kPendingEventNameBytesInPlace> shortName{};
  std::uint8_t shortLength = 0;
  bool nameInPlace = true;
  std::string longName;  // a name too long for its place; keeps its capacity for the next one

  friend class PendingJournalRecords;
  // On the first record of a closed batch: how many records it holds.
  std::size_t batchLength = 0;
};

// The records accepted and not yet taken by the writer, first in, first out,
// in slots made once and used again: while the writer is held up (a slow
// disk), a caller fills a slot that already exists instead of allocating
// memory the system must first map. Grows, by doubling, only when more
// records wait than it was made for. Not synchronised: the journal holds
// its state lock around every call.
//
// Records travel in batches, one writer task per batch: the first record of
// a batch asks for the task, the following ones join it while it waits.
// Anything else queued for the writer closes the open batch first, so the
// writer meets records and its other tasks in the order they were handed
// over.
class PendingJournalRecords {
 public:
  explicit PendingJournalRecords(std::size_t slots);

  // True when the record opened a batch: the caller then queues one task
  // that calls takeBatch() and writes that many records.
  [[nodiscard]] bool push(std::string_view event, Json&& fields, std::chrono::system_clock::time_point wall,
                          double monotonic, std::uint64_t cost);
  // Before any other task is queued for the writer.
  void closeBatch();
  // In a batch's task, before its records: how many of the oldest records
  // belong to it. A batch still open is closed here, with what it holds.
  [[nodiscard]] std::size_t takeBatch();
  // Moves the oldest record into `into` (its slot is free again); there must
  // be one.
  void popInto(PendingJournalRecord& into);

  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] std::size_t capacity() const { return slots_.size(); }

 private:
  void grow();

  std::vector<PendingJournalRecord> slots_;
  std::size_t head_ = 0;  // the oldest record
  std::size_t count_ = 0;
  // The newest batch, while its task has not started: the last records.
  bool batchOpen_ = false;
  std::size_t openBatchLength_ = 0;
  // Batches closed whose tasks have not started; they come before the open one.
  std::size_t closedBatches_ = 0;
};

}  // namespace ostrel::studio
