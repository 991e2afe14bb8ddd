/*
 * Writes each record as one numbered JSON line and syncs it, checking the limits before any byte
 * goes out, so an oversized record leaves the file unchanged.
 */
#include <unistd.h>

#include <optional>
#include <string>

#include "common/small_file.h"
#include "protocol/link_journal.h"
#include "receiver/link/link_journal.h"

namespace ostrel::receiver {

LRFileJournal::~LRFileJournal() {
  // A journal dropped without close() is closed without a final fsync; every
  // record it holds was synchronised when it was appended.
  if (descriptor_ >= 0) ::close(descriptor_);
}

bool LRFileJournal::refuse() {
  // A failed write can leave half a line, and a later record would be joined to it, so a refusal
  // is final.
  failed_ = true;
  return false;
}

bool LRFileJournal::appendRecord(const Json& record) {
  if (failed_ || descriptor_ < 0) return false;
  Json line = record;
  line[protocol::link_journal::key::kSequence] = sequence_;
  std::optional<std::string> text = serializeJSON(line, nullptr);
  // The extra 1 is the newline; with a record limit of 3, sequences 0 to 2 would pass.
  if (!text || text->size() > protocol::link_journal::kMaximumRecordBytes ||
      sequence_ >= protocol::link_journal::kMaximumRecords ||
      bytes_ + text->size() + 1 > protocol::link_journal::kMaximumBytes) {
    return refuse();
  }
  text->push_back('\n');
  if (!writeFully(descriptor_, reinterpret_cast<const std::uint8_t*>(text->data()), text->size(), nullptr)) {
    return refuse();
  }
  if (::fsync(descriptor_) != 0) return refuse();
  bytes_ += text->size();
  sequence_ += 1;
  return true;
}

bool LRFileJournal::close() {
  if (descriptor_ >= 0) {
    const int descriptor = descriptor_;
    // Cleared first so that the destructor or a second call cannot close a reused descriptor
    // number.
    descriptor_ = -1;
    if (::fsync(descriptor) != 0) failed_ = true;
    if (::close(descriptor) != 0) failed_ = true;
  }
  return !failed_;
}

}  // namespace ostrel::receiver
