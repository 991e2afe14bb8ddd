/*
 * Folds each endpoint read into running totals and bounded lists, and renders them as one JSON
 * object on request. recordRequestedBytes works under the lock in a fixed order: byte and outcome
 * counters, then timing, then a ReadRecord for the rings. A gap is measured against the completion
 * remembered from the read before, so calls must come in the order the reads happened. Totals stop
 * at their type's largest value instead of wrapping, and countersSaturated_ then stays set.
 */
#include "receiver/device/usb_read_telemetry.h"

#include <cmath>
#include <limits>

#include "receiver/device/usb_read_errors.h"

namespace ostrel {

namespace {
constexpr std::uint64_t kCounterCeiling = std::numeric_limits<std::uint64_t>::max();
constexpr double kSecondsCeiling = std::numeric_limits<double>::max();

// Null marks a time that was not measured, so that it cannot be mistaken for a real zero.
Json secondsOrNull(bool present, double value) { return present ? Json(value) : Json(nullptr); }
}  // namespace

Json OstrelUSBReadTelemetry::ReadRecord::toJSON() const {
  Json record = {
      {"readIndex", readIndex},
      {"requestedBytes", requestedBytes},
      {"returnedBytes", returnedBytes},
      {"successful", successful},
      {"timedOut", timedOut},
      {"errorPresent", errorPresent},
      {"errorDomainClass", std::string(errorDomainClass)},
      {"timingValid", timingValid},
      {"startedAfterOriginSeconds", secondsOrNull(timingValid, startedAfterOrigin)},
      {"completedAfterOriginSeconds", secondsOrNull(timingValid, completedAfterOrigin)},
      {"durationSeconds", secondsOrNull(timingValid, duration)},
  };
  // Without an error the key is absent, since the record's default code of 0 would look like a
  // real one.
  if (errorPresent) record["errorCode"] = errorCode;
  return record;
}

template <std::size_t Capacity>
void OstrelUSBReadTelemetry::Ring<Capacity>::push(const ReadRecord& record) {
  records[next] = record;
  next = (next + 1) % Capacity;
  if (count < Capacity) count += 1;
}

template <std::size_t Capacity>
Json OstrelUSBReadTelemetry::Ring<Capacity>::oldestFirst() const {
  Json list = Json::array();
  // Adding Capacity before subtracting keeps the unsigned value from wrapping. After 130 pushes
  // into 128 slots, next is 2 and count 128, so first is 2; after 3 pushes, next and count are 3
  // and first is 0.
  const std::size_t first = (next + Capacity - count) % Capacity;
  for (std::size_t i = 0; i < count; ++i) list.push_back(records[(first + i) % Capacity].toJSON());
  return list;
}

void OstrelUSBReadTelemetry::addCount(std::uint64_t& counter, std::uint64_t amount) {
  // Compares by subtraction because counter + amount could wrap. With the counter one below the
  // ceiling, adding 1 reaches it without the flag, while adding 2 clamps and sets the flag.
  if (counter > kCounterCeiling - amount) {
    counter = kCounterCeiling;
    countersSaturated_ = true;
  } else {
    counter += amount;
  }
}

void OstrelUSBReadTelemetry::addSeconds(double& sum, double amount) {
  if (sum > kSecondsCeiling - amount) {
    sum = kSecondsCeiling;
    countersSaturated_ = true;
  } else {
    sum += amount;
  }
}

void OstrelUSBReadTelemetry::recordRequestedBytes(std::uint64_t requested, std::uint64_t returned, double startedAt,
                                                  double completedAt, bool succeeded, const Error* error) {
  std::lock_guard guard(lock_);
  addCount(readCount_);
  addCount(requestedTotal_, requested);
  addCount(returnedTotal_, returned);

  bool timedOut = false;
  if (succeeded) {
    addCount(successCount_);
  } else {
    addCount(failureCount_);
    if (isUSBReadTimeout(error)) {
      addCount(timeoutCount_);
      timedOut = true;
    }
  }

  // Short, full and overlength exclude one another: 100 of 512 bytes is short, 512 of 512 full,
  // 600 of 512 overlength, and 0 of 0 is just a zero-byte read.
  if (returned > 0) {
    addCount(dataReadCount_);
    if (returned < requested) addCount(shortReadCount_);
  } else {
    addCount(zeroByteCount_);
  }
  if (returned == requested && requested > 0) addCount(fullReadCount_);
  if (returned > requested) addCount(overlengthCount_);
  if (!succeeded && returned > 0) {
    addCount(bytesOnFailureCount_);
    addCount(bytesReturnedOnFailures_, returned);
  }

  const double started = startedAt - origin_;
  const double completed = completedAt - origin_;
  const double duration = completedAt - startedAt;
  // The differences are tested as well as the inputs, because subtracting two finite doubles can
  // overflow to infinity. A read that started before the origin also counts as invalid.
  const bool timingValid = std::isfinite(startedAt) && std::isfinite(origin_) && std::isfinite(completedAt) &&
                           std::isfinite(started) && std::isfinite(completed) && std::isfinite(duration) &&
                           duration >= 0 && completed >= started && started >= 0;
  if (timingValid) {
    addSeconds(totalDuration_, duration);
    if (duration > maximumDuration_) maximumDuration_ = duration;
    if (!hasValidRead_) firstStart_ = started;
    hasValidRead_ = true;
    lastStart_ = started;
    lastCompletion_ = completed;
    bool validForNextGap = true;
    if (previousReadValid_) {
      // A read starting at 9.9 after a completion at 10.0 gives a negative gap: it is counted as
      // invalid, and the next read is not measured against this one. Its duration has been added
      // all the same.
      const double gap = startedAt - previousCompletion_;
      if (std::isfinite(gap) && gap >= 0) {
        addCount(gapCount_);
        addSeconds(totalGap_, gap);
        if (gap > maximumGap_) maximumGap_ = gap;
      } else {
        addCount(invalidGapCount_);
        validForNextGap = false;
      }
    }
    previousCompletion_ = completedAt;
    previousReadValid_ = validForNextGap;
  } else {
    addCount(invalidTimingCount_);
    previousReadValid_ = false;
  }

  ReadRecord record;
  // Already incremented above, so the first read has index 1.
  record.readIndex = readCount_;
  record.requestedBytes = requested;
  record.returnedBytes = returned;
  record.successful = succeeded;
  record.timedOut = timedOut;
  record.errorPresent = error != nullptr;
  record.errorDomainClass = usbReadErrorDomainClass(error);
  record.errorCode = error != nullptr ? error->code : 0;
  record.timingValid = timingValid;
  record.startedAfterOrigin = started;
  record.completedAfterOrigin = completed;
  record.duration = duration;
  recent_.push(record);
  if (returned > 0) data_.push(record);
  // Kept apart from the rings so that a run of time-outs cannot push the last real failure out.
  if (!succeeded && !timedOut) lastNonTimeoutFailure_ = record;
}

std::uint64_t OstrelUSBReadTelemetry::readCount() const {
  std::lock_guard guard(lock_);
  return readCount_;
}

Json OstrelUSBReadTelemetry::snapshot() const {
  // Held while the rings are rendered too, so counters and records describe the same moment;
  // recording waits meanwhile.
  std::lock_guard guard(lock_);
  return Json{
      {"schemaVersion", 1},
      {"clock", "monotonic_seconds_since_reader_creation"},
      {"readCount", readCount_},
      {"successfulReadCount", successCount_},
      {"failedReadCount", failureCount_},
      {"timeoutReadCount", timeoutCount_},
      {"dataReadCount", dataReadCount_},
      {"zeroByteReadCount", zeroByteCount_},
      {"shortReadCount", shortReadCount_},
      {"fullReadCount", fullReadCount_},
      {"overlengthReadCount", overlengthCount_},
      {"readsWithBytesOnFailureCount", bytesOnFailureCount_},
      {"bytesReturnedOnFailedReads", bytesReturnedOnFailures_},
      {"requestedBytesTotal", requestedTotal_},
      {"returnedBytesTotal", returnedTotal_},
      {"invalidTimingReadCount", invalidTimingCount_},
      {"totalReadDurationSeconds", totalDuration_},
      {"maximumReadDurationSeconds", maximumDuration_},
      {"firstReadStartedAfterOriginSeconds", secondsOrNull(hasValidRead_, firstStart_)},
      {"lastReadStartedAfterOriginSeconds", secondsOrNull(hasValidRead_, lastStart_)},
      {"lastReadCompletedAfterOriginSeconds", secondsOrNull(hasValidRead_, lastCompletion_)},
      {"interReadGapCount", gapCount_},
      {"invalidInterReadGapCount", invalidGapCount_},
      {"totalInterReadGapSeconds", totalGap_},
      {"maximumInterReadGapSeconds", maximumGap_},
      {"countersSaturated", countersSaturated_},
      {"recentReadsCapacity", kRecentCapacity},
      {"recentDataReadsCapacity", kRecentDataCapacity},
      {"recentReads", recent_.oldestFirst()},
      {"recentDataReads", data_.oldestFirst()},
      {"lastNonTimeoutFailure", lastNonTimeoutFailure_ ? lastNonTimeoutFailure_->toJSON() : Json(nullptr)},
  };
}

}  // namespace ostrel
