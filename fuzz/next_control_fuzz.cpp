// The continuous capture's controller channel ("NEXT\n") inside its state
// machine. The input is a program of state-machine calls and controller
// chunks of at most six bytes (one poll's read). Checked against a small
// model: a chunk is taken only while an acknowledgement is allowed and still
// missing, and only as the next bytes of "NEXT\n"; the acknowledgement is set
// only when exactly "NEXT\n" has arrived since the last one; the first
// failure is terminal and never replaced.
#include <string>

#include "fuzz/fuzz_support.h"
#include "protocol/evidence_names.h"
#include "protocol/progress_events.h"
#include "receiver/capture/continuous_capture_state.h"

using namespace ostrel;

namespace {

using protocol::kAcknowledgement;

void checkInvariants(const OstrelContinuousCaptureState& state) {
  fuzz::require(state.captureIndex >= 1 && state.captureIndex <= protocol::kMaximumCycles,
                "the capture index stays within the run");
  fuzz::require(state.completedCaptureCount < state.captureIndex, "completed captures precede the current one");
  if (state.failure()) {
    fuzz::require(!state.readyGranted, "no Ready after a failure");
  } else {
    fuzz::require(state.controlPrefixLength < kAcknowledgement.size(), "a partial acknowledgement is a proper prefix");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  OstrelContinuousCaptureState state;
  std::string received;  // controller bytes since the last acknowledgement or cycle start
  std::optional<std::string> firstFailure;

  while (!input.empty()) {
    const std::uint8_t op = input.byte();
    const bool flag = (op & 0x80) != 0;
    switch (op & 0x0F) {
      case 0:
        state.installReader();
        break;
      case 1:
        state.allowAcknowledgement();
        break;
      case 2: {
        const auto chunk = input.bytes((op >> 4) % 7);
        const bool allowed = state.readerInstalled && state.acknowledgementAllowed && !state.acknowledged;
        const bool wasFailed = state.failure().has_value();
        const bool wasAcknowledged = state.acknowledged;
        const bool taken = state.consumeControlBytes(chunk.data(), chunk.size());
        if (wasFailed) fuzz::require(!taken, "nothing is taken after a failure");
        if (taken && !chunk.empty()) {
          fuzz::require(allowed, "bytes are taken only while an acknowledgement is awaited");
          received.append(fuzz::asText(chunk));
          fuzz::require(kAcknowledgement.starts_with(received), "taken bytes spell the acknowledgement");
          if (state.acknowledged) {
            fuzz::require(received == kAcknowledgement, "the acknowledgement is exactly NEXT and a newline");
            received.clear();
          }
        }
        if (!taken) fuzz::require(state.failure().has_value(), "a refused chunk fails the run");
        if (state.acknowledged && !wasAcknowledged) fuzz::require(taken, "only a taken chunk acknowledges");
        break;
      }
      case 3:
        state.observeStatusFlags(input.littleEndian16(), flag ? input.littleEndian16() : 0);
        break;
      case 4:
        state.observeImageByteCount(input.byte());
        break;
      case 5:
        state.grantInitialReadyWithIdentityContinuity(flag);
        break;
      case 6:
        state.grantNextReadyWithIdentityContinuity(flag);
        break;
      case 7:
        if (state.beginNextCycleWithValidatedBoundary(flag)) {
          fuzz::require(received.empty(), "a cycle ends with no partial acknowledgement");
          fuzz::require(!state.acknowledged && !state.acknowledgementAllowed, "a new cycle awaits its own NEXT");
        }
        break;
      case 8:
        state.confirmPreviousCaptureCompletedAtIndex(input.byte() % 4 + state.completedCaptureCount);
        break;
      case 9:
        state.revokeReady();
        break;
      case 10:
        state.setDocked(flag);
        break;
      case 11:
        state.observeWirelessDisconnect();
        break;
      case 12:
        state.controlChannelClosed();
        break;
      default:
        break;
    }
    checkInvariants(state);
    if (state.failure()) {
      if (!firstFailure) firstFailure = state.failure()->message;
      fuzz::require(*firstFailure == state.failure()->message, "the first failure is kept");
    }
  }
  return 0;
}
