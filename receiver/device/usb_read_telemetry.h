#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace ostrel {

// Per-read statistics of one USB endpoint, so that a transfer that stalled or
// arrived late can be understood from the evidence alone: saturating
// counters, durations and gaps, the last 128 reads and the last 64 reads that
// returned data. Times are seconds of system uptime; every reported time is
// relative to the origin given at creation.
//
// Thread-safe: the image endpoint reader records from its own thread while
// the main thread takes snapshots.
class OstrelUSBReadTelemetry {
 public:
  static constexpr std::size_t kRecentCapacity = 128;
  static constexpr std::size_t kRecentDataCapacity = 64;

  explicit OstrelUSBReadTelemetry(double monotonicOrigin) : origin_(monotonicOrigin) {}

  // Records one read. `error` may be null (a failed read without an error).
  void recordRequestedBytes(std::uint64_t requested, std::uint64_t returned, double startedAt, double completedAt,
                            bool succeeded, const Error* error);

  std::uint64_t readCount() const;
  double origin() const { return origin_; }

  // The 31-key "usbReadDiagnostics"-style object.
  Json snapshot() const;

 private:
  // One read as the snapshot reports it; turned into JSON only when a
  // snapshot is taken, so recording stays cheap however small the reads.
  struct ReadRecord {
    std::uint64_t readIndex = 0;
    std::uint64_t requestedBytes = 0;
    std::uint64_t returnedBytes = 0;
    bool successful = false;
    bool timedOut = false;
    bool errorPresent = false;
    std::string_view errorDomainClass;
    int errorCode = 0;
    bool timingValid = false;
    double startedAfterOrigin = 0, completedAfterOrigin = 0, duration = 0;
    Json toJSON() const;
  };

  // A ring of the most recent read records, oldest overwritten.
  template <std::size_t Capacity>
  struct Ring {
    std::array<ReadRecord, Capacity> records;
    std::size_t next = 0;
    std::size_t count = 0;
    void push(const ReadRecord& record);
    Json oldestFirst() const;
  };

  void addCount(std::uint64_t& counter, std::uint64_t amount = 1);
  void addSeconds(double& sum, double amount);

  const double origin_;
  mutable std::mutex lock_;
  std::uint64_t readCount_ = 0;
  std::uint64_t successCount_ = 0, failureCount_ = 0, timeoutCount_ = 0;
  std::uint64_t dataReadCount_ = 0, zeroByteCount_ = 0;
  std::uint64_t shortReadCount_ = 0, fullReadCount_ = 0, overlengthCount_ = 0;
  std::uint64_t bytesOnFailureCount_ = 0, bytesReturnedOnFailures_ = 0;
  std::uint64_t requestedTotal_ = 0, returnedTotal_ = 0;
  std::uint64_t invalidTimingCount_ = 0;
  double totalDuration_ = 0, maximumDuration_ = 0;
  double firstStart_ = 0, lastStart_ = 0, lastCompletion_ = 0;
  double previousCompletion_ = 0;
  double totalGap_ = 0, maximumGap_ = 0;
  std::uint64_t gapCount_ = 0, invalidGapCount_ = 0;
  bool hasValidRead_ = false, previousReadValid_ = false, countersSaturated_ = false;
  Ring<kRecentCapacity> recent_;
  Ring<kRecentDataCapacity> data_;
  std::optional<ReadRecord> lastNonTimeoutFailure_;
};

}  // namespace ostrel
