#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "protocol/device_protocol.h"
#include "receiver/device/shared_bytes.h"

namespace ostrel {

inline constexpr std::string_view OstrelImageStreamErrorDomain = "OstrelImageStreamErrorDomain";

enum class ImageStreamErrorCode : int {
  MissingBytes = 1,
  FrameTooLarge = 2,
  FrameNotMultipleOfFour = 3,
  SequenceGap = 4,
  BadTerminal = 5,
  BytesAfterTerminal = 6,
  IncompleteFrame = 7,  // the stream ended inside a frame
  NoTerminal = 8,       // the stream ended cleanly but without its terminal frame
  StreamBudget = 9,
  PayloadBudget = 10,
  FrameBudget = 11,
};

template <>
struct ErrorDomainOf<ImageStreamErrorCode> {
  static constexpr std::string_view name = OstrelImageStreamErrorDomain;
};

// The budgets and frame payload limit of every assembler the receiver makes
// are the protocol's; these names remain for the capture code and the
// receiver benchmark until they use protocol/device_protocol.h.
inline constexpr std::size_t OstrelImageMaximumStreamBytes = protocol::kMaximumImageStreamBytes;
inline constexpr std::size_t OstrelImageMaximumPayloadBytes = protocol::kMaximumImagePayloadBytes;
inline constexpr std::uint32_t OstrelImageFramePayloadLimit = protocol::kImageFramePayloadLimit;

// Parser of the image endpoint's byte stream (pipe 0x82):
//   offset 0: sequence (u32), offset 4: payload length (u32), offset 8: payload.
// Data frames carry a positive multiple of 4 bytes up to the configured maximum
// and, on the wireless stream, sequences 0, 1, 2, ...; the terminal frame is
// sequence 0 with no payload, only after a data frame, and ends the stream.
// Strict: the first violation latches and nothing is accepted afterwards.
//
// No lock of its own; the owner serialises every call.
class OstrelImageStreamAssembler {
 public:
  static constexpr std::size_t kHeaderBytes = protocol::kImageFrameHeaderBytes;

  // The designated form; `dockedUSBDataHeaderIsOpaque` switches off the
  // sequence comparison (a docked memory download's sequence word is opaque).
  OstrelImageStreamAssembler(std::uint32_t maximumFramePayload, std::size_t maximumStreamBytes,
                             std::size_t maximumPayloadBytes, std::size_t maximumFrameCount,
                             bool dockedUSBDataHeaderIsOpaque = false);
  // The wireless stream with the standard budgets.
  explicit OstrelImageStreamAssembler(std::uint32_t maximumFramePayload)
      : OstrelImageStreamAssembler(maximumFramePayload, protocol::kMaximumImageStreamBytes,
                                   protocol::kMaximumImagePayloadBytes, protocol::kMaximumImageDataFrames) {}
  // A docked memory download with the standard budgets.
  static OstrelImageStreamAssembler forDockedUSBDownload(std::uint32_t maximumFramePayload) {
    return OstrelImageStreamAssembler(maximumFramePayload, protocol::kMaximumImageStreamBytes,
                                      protocol::kMaximumImagePayloadBytes, protocol::kMaximumImageDataFrames, true);
  }

  OstrelImageStreamAssembler(OstrelImageStreamAssembler&&) = default;
  OstrelImageStreamAssembler& operator=(OstrelImageStreamAssembler&&) = default;

  // Parses one chunk. True when the whole chunk was taken (a partial frame
  // stays buffered), false with the latched failure otherwise.
  [[nodiscard]] bool consumeBytes(const std::uint8_t* bytes, std::size_t length, Error* error);

  // Makes room for a payload of `bytes` up front (a hint; nothing changes
  // in what is accepted).
  void reservePayloadCapacity(std::size_t bytes) { payload_.reserve(bytes); }

  // Declares the end of the stream: true only when it ended cleanly after the
  // terminal frame. A failure here is latched like any other.
  [[nodiscard]] bool finishWithError(Error* error);

  // The concatenated payload of the complete data frames (an immutable view;
  // still available after a failure).
  SharedBytes payload() const { return payload_.prefix(payloadLength_); }
  std::size_t payloadLength() const { return payloadLength_; }
  std::size_t pendingByteCount() const { return headerCount_ + pendingPayloadCount_; }
  std::size_t frameCount() const { return frameCount_; }
  std::size_t streamByteCount() const { return streamByteCount_; }
  bool terminalSeen() const { return terminalSeen_; }
  bool dockedUSBDataHeaderIsOpaque() const { return dockedUSBDataHeaderIsOpaque_; }
  const Error* failure() const { return failure_ ? &*failure_ : nullptr; }

 private:
  bool failWith(Error* error, ImageStreamErrorCode code, std::string message);
  bool reportFailure(Error* error) const;
  // Checks a data frame's header (payload length M, sequence S) before its
  // payload arrives.
  [[nodiscard]] bool checkDataFrameHeader(std::uint32_t sequence, std::uint32_t payloadLength, Error* error);

  std::uint32_t maximumFramePayload_;
  std::size_t maximumStreamBytes_;
  std::size_t maximumPayloadBytes_;
  std::size_t maximumFrameCount_;
  bool dockedUSBDataHeaderIsOpaque_;

  std::uint32_t expectedSequence_ = 0;
  std::size_t frameCount_ = 0;
  std::size_t streamByteCount_ = 0;
  bool terminalSeen_ = false;

  // The frame being assembled: its header here, its payload bytes written
  // straight after the committed payload (so a frame's bytes are copied once)
  // and committed when the frame is complete.
  std::array<std::uint8_t, kHeaderBytes> header_{};
  std::size_t headerCount_ = 0;
  std::size_t pendingPayloadCount_ = 0;
  AppendOnlyBytes payload_;
  std::size_t payloadLength_ = 0;

  std::optional<Error> failure_;
};

}  // namespace ostrel
