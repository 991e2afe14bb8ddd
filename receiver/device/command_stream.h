#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace ostrel {

inline constexpr std::string_view OstrelCommandStreamErrorDomain = "OstrelCommandStreamErrorDomain";

enum class CommandStreamErrorCode : int {
  MissingBytesOrHandler = 1,
  PayloadTooLarge = 2,  // above protocol::kMaximumReceivedPayloadBytes
  ByteBudgetExceeded = 3,
  FrameBudgetExceeded = 4,
  RequestStillOpen = 5,  // a second request for a command whose reply is awaited
  TooManyRequests = 6,
  BadStatusLength = 7,             // a status frame without exactly its four bytes
  CaptureEventBudgetExceeded = 8,  // latched by the capture, not by the stream
  UnexpectedReplyLength = 9,
};

template <>
struct ErrorDomainOf<CommandStreamErrorCode> {
  static constexpr std::string_view name = OstrelCommandStreamErrorDomain;
};

// The failure the capture latches through invalidateWithError() when its own
// event budget is spent.
[[nodiscard]] Error OstrelCommandStreamCaptureEventBudgetError();

// One parsed frame of the command endpoint 0x81.
struct OstrelCommandFrame {
  std::uint32_t command = 0;
  std::vector<std::uint8_t> payload;
  // The stream's request generation when the frame's first byte was parsed.
  std::uint64_t startedGeneration = 0;
  // The generation of the request this frame answered; 0 when it answered none.
  std::uint64_t requestGeneration = 0;
};

// Parser of the 0x81 byte stream and the request bookkeeping that decides
// which frame answers which request. A reply is never matched to the wrong
// request: one open request per command code, and a frame answers a request
// only if its first byte arrived after the request was registered.
//
// No lock: one thread (the one reading pipe 0x81) uses a stream at a time.
class OstrelCommandStream {
 public:
  using FrameHandler = std::function<void(const OstrelCommandFrame&)>;

  // The reply may have any payload length.
  static constexpr std::size_t kAnyPayloadLength = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t kDefaultMaximumStreamBytes = 4'194'304;
  static constexpr std::size_t kDefaultMaximumFrameCount = 8192;
  static constexpr std::size_t kMaximumOutstandingRequests = 16;

  OstrelCommandStream() : OstrelCommandStream(kDefaultMaximumStreamBytes, kDefaultMaximumFrameCount) {}
  OstrelCommandStream(std::size_t maximumStreamBytes, std::size_t maximumFrameCount)
      : maximumStreamBytes_(maximumStreamBytes), maximumFrameCount_(maximumFrameCount) {}

  // Registers one request and returns its generation (1, 2, ...), or 0 with
  // the error filled. The caller writes the envelope after this, never before.
  [[nodiscard]] std::uint64_t beginRequestCommand(std::uint32_t command, std::size_t expectedPayloadLength,
                                                  Error* error);
  [[nodiscard]] std::uint64_t beginRequestCommand(std::uint32_t command, Error* error) {
    return beginRequestCommand(command, kAnyPayloadLength, error);
  }

  // Parses received bytes and calls `handler` once per complete frame, in
  // order, on this thread. True when every byte was taken (a partial frame
  // stays buffered); false with the latched failure otherwise.
  [[nodiscard]] bool consumeBytes(const std::uint8_t* bytes, std::size_t length, const FrameHandler& handler,
                                  Error* error);

  // Latches `error` as the failure unless one is latched already.
  void invalidateWithError(const Error& error);

  // At a clean boundary (no partial frame, no failure) resets the byte and
  // frame counts so the budgets apply per interval; otherwise false.
  bool checkpointReceiveBudget();

  // True sets the reception-only latch; false is ignored (it never clears).
  void setReceptionOnly(bool receptionOnly) {
    if (receptionOnly) receptionOnly_ = true;
  }

  bool receptionOnly() const { return receptionOnly_; }
  const Error* failure() const { return failure_ ? &*failure_ : nullptr; }
  std::uint64_t currentGeneration() const { return currentGeneration_; }
  std::uint64_t minimumStatusGeneration() const { return minimumStatusGeneration_; }
  void setMinimumStatusGeneration(std::uint64_t generation) { minimumStatusGeneration_ = generation; }
  std::size_t pendingByteCount() const { return pending_.size(); }
  bool hasOutstandingRequests() const { return !outstanding_.empty(); }
  std::uint64_t outstandingGenerationForCommand(std::uint32_t command) const;
  bool hasOnlyOutstandingCommand(std::uint32_t command, std::uint64_t generation) const;
  std::size_t streamByteCount() const { return streamByteCount_; }
  std::size_t frameCount() const { return frameCount_; }

 private:
  struct OpenRequest {
    std::uint64_t generation;
    std::size_t expectedPayloadLength;
  };

  // Latches a new failure (unless one is latched) and reports the latched one.
  bool failWith(Error* error, CommandStreamErrorCode code, std::string message);
  bool reportFailure(Error* error) const;

  std::vector<std::uint8_t> pending_;
  std::map<std::uint32_t, OpenRequest> outstanding_;
  std::uint64_t currentGeneration_ = 0;
  std::uint64_t pendingGeneration_ = 0;
  std::uint64_t minimumStatusGeneration_ = 0;
  std::size_t streamByteCount_ = 0;
  std::size_t frameCount_ = 0;
  std::size_t maximumStreamBytes_;
  std::size_t maximumFrameCount_;
  bool receptionOnly_ = false;
  std::optional<Error> failure_;
};

}  // namespace ostrel
