// The simulated bus's pipes: what the devices queue on their IN endpoints,
// bulk reads and writes with their transport faults, and the transcript with
// its check of writes after exposure evidence.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/simulator/simulated_bus.h"
#include "protocol/little_endian.h"
#include "protocol/usb_identity.h"

namespace ostrel::sim {

namespace {

namespace usb = protocol::usb;

// A passive waiter on virtual time (the command side moves the clock) gives
// up once the clock has stood still for a while in real time.
class VirtualClockWatch {
 public:
  // The idle span is measured from construction, so each wait builds its own watch; a clock that
  // does not move at all counts as stalled once idleSeconds have passed since the wait began.
  explicit VirtualClockWatch(double now) : lastClock_(now), lastMove_(std::chrono::steady_clock::now()) {}

  // Whether the clock, now at `now`, has not moved for `idleSeconds` of real time.
  bool stalled(double now, double idleSeconds) {
    const auto realNow = std::chrono::steady_clock::now();
    // Any difference at all restarts the idle span, so a slow but moving clock is not given up on.
    if (now != lastClock_) {
      lastClock_ = now;
      lastMove_ = realNow;
      return false;
    }
    return std::chrono::duration<double>(realNow - lastMove_).count() > idleSeconds;
  }

 private:
  double lastClock_;
  std::chrono::steady_clock::time_point lastMove_;
};

// True when `bytes` (whole frames from the start) hold a status frame whose
// status and error words satisfy `matches`.
bool carriesStatus(std::span<const std::uint8_t> bytes,
                   const std::function<bool(std::uint16_t flags, std::uint16_t errors)>& matches) {
  // Walks the envelopes one after another: the command word is at offset 0, the payload length at
  // offset 4, and the payload follows the header.
  std::size_t offset = 0;
  while (offset + protocol::kEnvelopeHeaderBytes <= bytes.size()) {
    const std::uint32_t command = protocol::readLittleEndian32(bytes.data() + offset);
    const std::uint32_t length = protocol::readLittleEndian32(bytes.data() + offset + 4);
    // The length is compared with what is left rather than added to the offset, so a huge value
    // cannot wrap around. The loop condition keeps the subtraction from going below zero. A frame
    // that is cut short ends the search.
    if (length > bytes.size() - offset - protocol::kEnvelopeHeaderBytes) return false;
    const std::uint8_t* payload = bytes.data() + offset + protocol::kEnvelopeHeaderBytes;
    // The payload size is checked before the flags and errors are read from it, so a status
    // command of another length is stepped over like any other frame.
    if (protocol::isStatusCommand(command) && length == protocol::kStatusPayloadBytes &&
        matches(protocol::readLittleEndian16(payload), protocol::readLittleEndian16(payload + 2))) {
      return true;
    }
    offset += protocol::kEnvelopeHeaderBytes + length;
  }
  return false;
}

// One bit of the mask is enough, and the error word is ignored: a status that reports an error
// still counts as evidence.
bool carriesExposureEvidence(std::span<const std::uint8_t> bytes) {
  return carriesStatus(bytes, [](std::uint16_t flags, std::uint16_t) {
    return (flags & protocol::status_flag::kExposureEvidenceMask) != 0;
  });
}

// The ready flag counts only with an error word of zero, so the flag together with errors of 1 is
// not ready.
bool carriesReady(std::span<const std::uint8_t> bytes) {
  return carriesStatus(bytes, [](std::uint16_t flags, std::uint16_t errors) {
    return (flags & protocol::status_flag::kReady) != 0 && errors == 0;
  });
}

SimTransferResult failedTransfer(USBHostErrorCode code, std::size_t bytes = 0, std::string message = {}) {
  SimTransferResult result;
  result.bytesTransferred = bytes;
  failUSBHost(&result.error, code, std::move(message));
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Queues on the IN endpoints.

void SimulatedBus::enqueueLocked(SimRole role, std::size_t index, std::uint8_t endpoint, double at,
                                 std::vector<std::uint8_t> bytes, bool merge) {
  // Bytes go to a single handle, the one openHandleForLocked picks, even if several are open on
  // the device. The index must name an existing device.
  Handle* handle = openHandleForLocked(role, index);
  if (handle == nullptr || bytes.empty()) return;  // nobody listening: the device drops it
  Pipe& pipe = endpoint == usb::kImageInEndpoint ? handle->in82 : handle->in81;
  // Both marks are worked out before the bytes are moved into a chunk. Image bytes get no mark,
  // because readLocked treats any delivery from that endpoint as evidence.
  const bool evidence = endpoint == usb::kCommandInEndpoint && carriesExposureEvidence(bytes);
  const bool ready = endpoint == usb::kCommandInEndpoint && role == SimRole::Dock && carriesReady(bytes);
  // A merged chunk becomes due at the later of the two times: with the last chunk due at 2.0,
  // bytes for 1.5 wait until 2.0, while bytes for 2.5 hold the whole chunk back until 2.5. As it
  // is the last chunk, the queue stays in time order.
  if (merge && !pipe.chunks.empty()) {
    Chunk& last = pipe.chunks.back();
    last.bytes.insert(last.bytes.end(), bytes.begin(), bytes.end());
    last.availableAt = std::max(last.availableAt, at);
    last.exposureEvidence = last.exposureEvidence || evidence;
    last.readyStatus = last.readyStatus || ready;
  } else {
    // Keeps the queue sorted by due time, which readLocked relies on when it looks only at the
    // front. Equal times stay in order of arrival: with chunks at 1.0 and 2.0, a new one for 2.0
    // goes last and one for 1.5 goes between them.
    auto position = std::upper_bound(pipe.chunks.begin(), pipe.chunks.end(), at,
                                     [](double time, const Chunk& chunk) { return time < chunk.availableAt; });
    pipe.chunks.insert(position, Chunk{at, std::move(bytes), evidence, ready});
  }
  changed_.notify_all();
}

void SimulatedBus::enqueueFrameLocked(SimRole role, std::size_t index, double at, std::uint32_t command,
                                      std::span<const std::uint8_t> payload) {
  enqueueLocked(role, index, usb::kCommandInEndpoint, at, protocol::encodeEnvelope(command, payload));
}

void SimulatedBus::injectCommandFrame(SimRole role, std::uint32_t command, std::vector<std::uint8_t> payload,
                                      std::size_t repeat) {
  Lock lock = enter();
  // Actions already due run first, so whatever they queue is in place before the injected frame.
  runDueActionsLocked(lock);
  const std::vector<std::uint8_t> frame = protocol::encodeEnvelope(command, payload);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(frame.size() * repeat);
  // All copies are joined into one buffer and queued by one call, so a single read can return
  // several frames. A repeat of 0 leaves the buffer empty, and enqueueLocked drops it.
  for (std::size_t i = 0; i < repeat; ++i) bytes.insert(bytes.end(), frame.begin(), frame.end());
  enqueueLocked(role, 0, usb::kCommandInEndpoint, eventTimeLocked(), std::move(bytes));
}

void SimulatedBus::injectImageBytes(SimRole role, std::vector<std::uint8_t> bytes) {
  Lock lock = enter();
  runDueActionsLocked(lock);
  // The bytes are queued as given, without an envelope, for the first device of the role.
  enqueueLocked(role, 0, usb::kImageInEndpoint, eventTimeLocked(), std::move(bytes));
}

// ---------------------------------------------------------------------------
// Transfers.

SimTransferResult SimulatedBus::transfer(std::uint64_t handleID, std::uint8_t endpoint, std::span<std::uint8_t> data,
                                         double timeoutSeconds) {
  // A reader waiting for the lock counts as reading, so that time does not
  // run past image bytes it is about to take.
  const bool imageRead = endpoint == usb::kImageInEndpoint;
  if (imageRead) imageReadsEntering_++;
  Lock lock = enter();
  // From here the lock is held, and readLocked takes over the counting with the pipe's
  // readsInProgress.
  if (imageRead) imageReadsEntering_--;
  // Runs before the handle is looked up, since a due action may detach the device.
  runDueActionsLocked(lock);
  SimTransferResult result;
  Handle* handle = findHandleLocked(handleID, &result.error);
  if (handle == nullptr) return result;
  // NaN and infinity are refused as well, because a deadline made from them would not be reached
  // by the comparisons in readLocked.
  if (!std::isfinite(timeoutSeconds) || timeoutSeconds <= 0) {
    return failedTransfer(USBHostErrorCode::InvalidArgument, 0, "The time-out must be positive.");
  }
  if (handle->alternateSetting != usb::kBulkAlternateSetting) {
    return failedTransfer(USBHostErrorCode::NotFound, 0, "The current alternate setting has no bulk endpoints.");
  }
  if (endpoint == usb::kCommandOutEndpoint) return writeLocked(lock, *handle, data, timeoutSeconds);
  if (endpoint == usb::kCommandInEndpoint || endpoint == usb::kImageInEndpoint) {
    return readLocked(lock, *handle, endpoint, data, timeoutSeconds);
  }
  return failedTransfer(USBHostErrorCode::NotFound, 0, "The interface has no such bulk endpoint.");
}

// The handle is found again by its identifier after every wait and every
// batch of scheduled actions, which may have closed it or detached its device.
SimTransferResult SimulatedBus::readLocked(Lock& lock, Handle& handleRef, std::uint8_t endpoint,
                                           std::span<std::uint8_t> data, double timeoutSeconds) {
  const std::uint64_t handleID = handleRef.id;
  const SimRole role = handleRef.role;
  // A driving read moves virtual time forward itself. Other reads wait, either for someone else to
  // move it or, without a virtual clock, for real time.
  const bool driving = virtualClock_ != nullptr && pipeDrivesClock(endpoint);
  SimTransferResult result;
  // Asked for once, before any waiting, so one fault governs the whole read.
  std::optional<SimTransportFault> fault = takeTransportFaultLocked(role, endpoint);
  double deadline = nowLocked() + timeoutSeconds;
  if (fault && fault->kind == SimTransportFaultKind::ReadDelayed) {
    // The host was held up: the read starts late, and times out from then.
    const double start = nowLocked() + fault->seconds;
    // With the clock at 10.0, a delay of 2 and a time-out of 1, the read starts at 12.0 and its
    // deadline becomes 13.0.
    if (driving) {
      advanceClockToLocked(lock, start);
    } else if (!waitPassivelyUntilLocked(lock, start)) {
      return failedTransfer(USBHostErrorCode::Timeout);
    }
    if (findHandleLocked(handleID, &result.error) == nullptr) return result;
    deadline = nowLocked() + timeoutSeconds;
  }
  // These failures return before the pipe is touched, so queued bytes stay for the next read and
  // do not count as delivered evidence.
  if (fault && fault->kind == SimTransportFaultKind::ReadIOError) return failedTransfer(USBHostErrorCode::IOError);
  if (fault && fault->kind == SimTransportFaultKind::ReadStall) return failedTransfer(USBHostErrorCode::Stall);
  if (fault && fault->kind == SimTransportFaultKind::ReadTimeout) {
    // A driving read uses up its full time-out on the virtual clock; other reads report the
    // time-out at once.
    if (driving) advanceClockToLocked(lock, deadline);
    return failedTransfer(USBHostErrorCode::Timeout);
  }
  // With a 512-byte buffer and a fault of 100 bytes, at most 100 are delivered along with a
  // time-out. A fault of 0 bytes is raised to 1, and a limit that is not below the buffer size has
  // no effect.
  const std::size_t partialLimit = fault && fault->kind == SimTransportFaultKind::ReadTimeoutWithPartialData
                                       ? std::max<std::size_t>(fault->bytes, 1)
                                       : data.size();

  auto pipeOf = [endpoint](Handle& handle) -> Pipe& {
    return endpoint == usb::kImageInEndpoint ? handle.in82 : handle.in81;
  };
  // The flag is shared with noteContinuousReader, so the listening event is noted once per handle,
  // whichever comes first.
  if (endpoint == usb::kImageInEndpoint && role == SimRole::Dock && !handleRef.imagePipeRead) {
    handleRef.imagePipeRead = true;
    noteEventLocked(std::string(kListeningEvent));
  }
  // Must be matched by the decrement after the loop, which is why the loop is left only by break
  // and not by return.
  pipeOf(handleRef).readsInProgress++;
  changed_.notify_all();  // a driving read may be waiting for this reader to come back
  VirtualClockWatch clockWatch(nowLocked());
  for (;;) {
    // Actions run first in each round because they may queue the chunk this read wants, or take
    // away the handle looked up next.
    runDueActionsLocked(lock);
    Handle* handle = findHandleLocked(handleID, &result.error);
    if (handle == nullptr) {
      result.succeeded = false;
      break;
    }
    Pipe& pipe = pipeOf(*handle);
    const double current = nowLocked();
    // Only the front chunk is served, so one read does not join chunks: with 64 bytes and then 512
    // queued, a 512-byte read returns 64. This test precedes the deadline test, so bytes due
    // exactly at the deadline are still delivered.
    if (!pipe.chunks.empty() && pipe.chunks.front().availableAt <= current + kTimeEpsilon) {
      Chunk& chunk = pipe.chunks.front();
      // A 512-byte read of a 1000-byte chunk leaves 488 bytes at the front with the old due time,
      // ready for the next read at once.
      const std::size_t count = std::min({data.size(), chunk.bytes.size(), partialLimit});
      std::memcpy(data.data(), chunk.bytes.data(), count);
      // From here writeLocked allows only the completion request on this handle. The mark covers
      // the whole chunk, so reading any part of it is enough.
      if (endpoint == usb::kImageInEndpoint || chunk.exposureEvidence) handle->evidenceDelivered = true;
      if (endpoint == usb::kImageInEndpoint) {
        maximumImageDeliveryLag_ = std::max(maximumImageDeliveryLag_, current - chunk.availableAt);
      }
      chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + static_cast<std::ptrdiff_t>(count));
      if (chunk.bytes.empty()) {
        // Copied before pop_front destroys the chunk. The ready event is noted only when the last
        // byte of the chunk has been taken, not at the first partial read.
        const bool ready = chunk.readyStatus;
        pipe.chunks.pop_front();
        if (ready) noteEventLocked(std::string(kReadyEvent));
      }
      result.bytesTransferred = count;
      // The cut-off read reports its byte count together with the time-out, and succeeded stays
      // false.
      if (partialLimit < data.size()) {
        failUSBHost(&result.error, USBHostErrorCode::Timeout);
      } else {
        result.succeeded = true;
      }
      break;
    }
    if (current + kTimeEpsilon >= deadline) {
      failUSBHost(&result.error, USBHostErrorCode::Timeout);
      break;
    }
    if (driving) {
      // Advances only to the nearest event, then looks again. At 5.0 with a deadline of 6.0, a
      // chunk due at 5.4 and an image chunk due at 5.2, the clock goes to 5.2 first. An overdue
      // action is raised to the current time, so the clock is not asked to go back.
      double next = deadline;
      if (!pipe.chunks.empty()) next = std::min(next, pipe.chunks.front().availableAt);
      if (auto action = nextActionTimeLocked()) next = std::min(next, std::max(*action, current));
      // Step through the image chunks' own times, so the reader sees each
      // one when it is due rather than all of them at the read's end.
      if (auto image = nextPassiveImageTimeLocked()) next = std::min(next, *image);
      advanceClockToLocked(lock, next);
      continue;
    }
    if (virtualClock_ != nullptr) {
      // A passive reader waits for the command side to move virtual time.
      waitForChangeLocked(lock, std::chrono::milliseconds(1));
      // The virtual deadline cannot arrive while the clock stands still, so a long real-time pause
      // ends the read as a time-out instead of hanging it.
      if (clockWatch.stalled(nowLocked(), kPassiveReadIdleSeconds)) {
        failUSBHost(&result.error, USBHostErrorCode::Timeout);
        break;
      }
      continue;
    }
    // Sleeps until the earliest of deadline, front chunk and scheduled action. The floor of 0.5 ms
    // keeps an overdue action from turning this into a busy loop.
    double wake = deadline;
    if (!pipe.chunks.empty()) wake = std::min(wake, pipe.chunks.front().availableAt);
    if (auto action = nextActionTimeLocked()) wake = std::min(wake, *action);
    waitForChangeLocked(lock, std::chrono::duration<double>(std::max(wake - current, 0.0005)));
  }
  // Looked up directly rather than through findHandleLocked, so the count is also lowered when the
  // handle was closed or its device detached during the wait.
  auto found = handles_.find(handleID);
  if (found != handles_.end()) {
    Pipe& pipe = pipeOf(found->second);
    pipe.readsInProgress--;
    pipe.lastReadEnded = std::chrono::steady_clock::now();
  }
  changed_.notify_all();
  return result;
}

void SimulatedBus::noteContinuousReader(std::uint64_t handleID, std::uint8_t endpoint, bool begins) {
  if (endpoint != usb::kImageInEndpoint) return;
  Lock lock = enter();
  auto found = handles_.find(handleID);
  if (found == handles_.end()) return;
  Handle& handle = found->second;
  if (begins) {
    // Counted rather than flagged, so several readers can overlap on one pipe.
    handle.in82.continuousReaders++;
    // The receiver listens from now, whenever its thread first gets to read.
    if (handle.role == SimRole::Dock && !handle.imagePipeRead) {
      handle.imagePipeRead = true;
      noteEventLocked(std::string(kListeningEvent));
    }
  } else if (handle.in82.continuousReaders > 0) {
    handle.in82.continuousReaders--;
  }
  changed_.notify_all();
}

// Returns true once `time` is reached and false when virtual time stood still too long. It does
// not run scheduled actions or check the handle, which is left to the caller.
bool SimulatedBus::waitPassivelyUntilLocked(Lock& lock, double time) {
  VirtualClockWatch clockWatch(nowLocked());
  while (nowLocked() + kTimeEpsilon < time) {
    if (virtualClock_ == nullptr) {
      // Any notification can end this wait early, so the loop tests the time again.
      waitForChangeLocked(lock, std::chrono::duration<double>(time - nowLocked()));
      continue;
    }
    // Virtual time moves only by the command side; a quiet clock gives up.
    waitForChangeLocked(lock, std::chrono::milliseconds(1));
    if (clockWatch.stalled(nowLocked(), kPassiveReadIdleSeconds)) {
      return false;
    }
  }
  return true;
}

SimTransferResult SimulatedBus::writeLocked(Lock& lock, Handle& handle, std::span<std::uint8_t> data,
                                            double timeoutSeconds) {
  SimTranscriptEntry entry;
  entry.kind = SimTranscriptEntry::Kind::Write;
  entry.role = handle.role;
  entry.deviceRegistryEntryID = handle.deviceID;
  entry.handle = handle.id;
  entry.endpoint = usb::kCommandOutEndpoint;
  entry.bytes.assign(data.begin(), data.end());
  // Data shorter than four bytes leaves the command empty; a violation text then shows it as 0x00.
  if (data.size() >= 4) entry.command = protocol::readLittleEndian32(data.data());
  entry.afterExposureEvidence = handle.evidenceDelivered;
  if (handle.evidenceDelivered) {
    // After exposure evidence only the single completion request may go out.
    const bool completion = entry.command == protocol::command::kTailCompletion &&
                            data.size() == protocol::kEnvelopeHeaderBytes && !handle.completionRequestWritten;
    if (completion) {
      handle.completionRequestWritten = true;
    } else {
      // A forbidden write is recorded and listed as a violation but not blocked; it goes on to the
      // device like any other.
      entry.forbidden = true;
      char text[160];
      std::snprintf(text, sizeof text, "t=%.3f: %zu bytes (command 0x%02X) written to the %s after exposure evidence",
                    nowLocked(), data.size(), entry.command.value_or(0), roleName(handle.role));
      violations_.push_back(text);
    }
  }

  SimTransferResult result;
  // Taken after the evidence check, so a write that fails in transport is still judged by that
  // rule.
  std::optional<SimTransportFault> fault = takeTransportFaultLocked(handle.role, usb::kCommandOutEndpoint);
  if (fault && fault->kind == SimTransportFaultKind::WriteTimeout) {
    // The full time-out passes on a virtual clock, and actions that became due run before the
    // write returns. Without one the failure is immediate.
    if (virtualClock_ != nullptr) {
      virtualClock_->advance(timeoutSeconds);
      runDueActionsLocked(lock);
    }
    result = failedTransfer(USBHostErrorCode::Timeout);
  } else if (fault && fault->kind == SimTransportFaultKind::WriteIOError) {
    result = failedTransfer(USBHostErrorCode::IOError);
  } else if (fault && fault->kind == SimTransportFaultKind::WriteShort) {
    result.succeeded = true;
    // A short write succeeds with at least one byte missing: for 12 bytes and a fault of 20 it
    // reports 11. Empty data gives 0, avoiding a wrap below zero.
    result.bytesTransferred = std::min(fault->bytes, data.size() > 0 ? data.size() - 1 : 0);
  } else {
    result.succeeded = true;
    result.bytesTransferred = data.size();
  }
  entry.succeeded = result.succeeded;
  entry.bytesTransferred = result.bytesTransferred;
  // Recorded before the command is handled, so the write comes ahead of any entries the device's
  // reaction adds.
  recordTranscriptLocked(std::move(entry));

  // Only a whole envelope that reached the device is acted upon.
  if (result.succeeded && result.bytesTransferred == data.size() && data.size() >= protocol::kEnvelopeHeaderBytes &&
      protocol::readLittleEndian32(data.data() + 4) == data.size() - protocol::kEnvelopeHeaderBytes) {
    handleCommandLocked(handle, protocol::readLittleEndian32(data.data()),
                        data.subspan(protocol::kEnvelopeHeaderBytes));
  }
  return result;
}

void SimulatedBus::recordTranscriptLocked(SimTranscriptEntry entry) {
  // The time is stamped here under the lock, replacing anything the caller set, so entries are
  // stored in the order they were recorded.
  entry.time = nowLocked();
  transcript_.push_back(std::move(entry));
  changed_.notify_all();
}

}  // namespace ostrel::sim
