#pragma once

// The link tools' journal (its format is protocol/link_journal.h): one JSON
// object per line, each made durable before the append returns, bounded in
// records, record size and file size.

#include <cstdint>

#include "common/json.h"

namespace ostrel::receiver {

// Where a link session puts its records.
class OstrelLinkRepairJournal {
 public:
  virtual ~OstrelLinkRepairJournal() = default;
  // Appends one record; false when it was not made durable.
  [[nodiscard]] virtual bool appendRecord(const Json& record) = 0;
};

// The journal file: records get "sequence" 0, 1, 2, ... (the line index).
// The first failed append or close latches `failed`, and nothing more is
// written after it.
class LRFileJournal final : public OstrelLinkRepairJournal {
 public:
  // Takes ownership of `descriptor` (open for writing).
  explicit LRFileJournal(int descriptor) : descriptor_(descriptor) {}
  ~LRFileJournal() override;
  LRFileJournal(const LRFileJournal&) = delete;
  LRFileJournal& operator=(const LRFileJournal&) = delete;

  [[nodiscard]] bool appendRecord(const Json& record) override;

  // Synchronises and closes the file; true when nothing ever failed.
  [[nodiscard]] bool close();

  int descriptor() const { return descriptor_; }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t sequence() const { return sequence_; }
  bool failed() const { return failed_; }

 private:
  bool refuse();

  int descriptor_ = -1;
  std::uint64_t bytes_ = 0;
  std::uint64_t sequence_ = 0;
  bool failed_ = false;
};

}  // namespace ostrel::receiver
