#include "studio/journal/pending_journal_records.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ostrel::studio {

void PendingJournalRecord::setEvent(std::string_view name) {
  nameInPlace = name.size() <= shortName.size();
  if (nameInPlace) {
    std::memcpy(shortName.data(), name.data(), name.size());
    shortLength = static_cast<std::uint8_t>(name.size());
  } else {
    longName.assign(name);
  }
}

PendingJournalRecords::PendingJournalRecords(std::size_t slots) : slots_(std::max<std::size_t>(slots, 1)) {}

bool PendingJournalRecords::push(std::string_view event, Json&& fields, std::chrono::system_clock::time_point wall,
                                 double monotonic, std::uint64_t cost) {
  if (count_ == slots_.size()) grow();
  PendingJournalRecord& slot = slots_[(head_ + count_) % slots_.size()];
  slot.setEvent(event);
  slot.fields = std::move(fields);
  slot.wall = wall;
  slot.monotonic = monotonic;
  slot.cost = cost;
  ++count_;
  ++openBatchLength_;
  const bool opened = !batchOpen_;
  batchOpen_ = true;
  return opened;
}

void PendingJournalRecords::closeBatch() {
  if (!batchOpen_) return;
  slots_[(head_ + count_ - openBatchLength_) % slots_.size()].batchLength = openBatchLength_;
  ++closedBatches_;
  batchOpen_ = false;
  openBatchLength_ = 0;
}

std::size_t PendingJournalRecords::takeBatch() {
  // The tasks run in the order the batches opened, so this task's batch is
  // the oldest one not taken: a closed one if any is waiting, else the open one.
  if (closedBatches_ > 0) {
    --closedBatches_;
    return slots_[head_].batchLength;
  }
  const std::size_t length = openBatchLength_;
  batchOpen_ = false;
  openBatchLength_ = 0;
  return length;
}

void PendingJournalRecords::popInto(PendingJournalRecord& into) {
  PendingJournalRecord& slot = slots_[head_];
  into.setEvent(slot.event());
  // Swapped rather than moved: the slot's fields go with the writer, which
  // frees them outside the lock.
  into.fields.swap(slot.fields);
  into.wall = slot.wall;
  into.monotonic = slot.monotonic;
  into.cost = slot.cost;
  head_ = (head_ + 1) % slots_.size();
  --count_;
}

void PendingJournalRecords::grow() {
  std::vector<PendingJournalRecord> larger(slots_.size() * 2);
  for (std::size_t index = 0; index < count_; ++index) {
    larger[index] = std::move(slots_[(head_ + index) % slots_.size()]);
  }
  slots_.swap(larger);
  head_ = 0;
}

}  // namespace ostrel::studio
