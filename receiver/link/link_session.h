#pragma once

// The link session: the one way the link tools talk to the seated dock and
// sensor. Every step re-proves the pinned pair and that nothing was
// cancelled; both command endpoints must be silent before a command; only
// allow-listed commands with their exact payloads go out, each journalled
// before it is written, written once and never retried; a reply counts only
// when it is the one awaited answer. The first failure label ends the session.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "platform/usb/link_protocols.h"
#include "protocol/link_journal.h"
#include "receiver/device/command_stream.h"
#include "receiver/link/link_journal.h"

namespace ostrel::receiver {

// Error domain of the link session: the failure it latches in a command
// stream that delivered an unexpected or ambiguous reply.
inline constexpr std::string_view kLinkRepairErrorDomain = "OstrelLinkRepair";

enum class LinkRepairErrorCode : int {
  UnexpectedReply = 1,
};

}  // namespace ostrel::receiver

namespace ostrel {

template <>
struct ErrorDomainOf<receiver::LinkRepairErrorCode> {
  static constexpr std::string_view name = receiver::kLinkRepairErrorDomain;
};

}  // namespace ostrel

namespace ostrel::receiver {

// Labels of the session.
namespace link_failure {
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kIdentityChangedOrUndocked = "identity_changed_or_undocked";
inline constexpr std::string_view kCommandStreamFailed = "command_stream_failed";
inline constexpr std::string_view kNonquiescentEndpoint = "nonquiescent_or_failed_command_endpoint";
inline constexpr std::string_view kCommandNotAllowlisted = "command_not_allowlisted";
inline constexpr std::string_view kUnresolvedPreviousCommand = "unresolved_previous_command";
inline constexpr std::string_view kRequestAllocationFailed = "request_allocation_failed";
inline constexpr std::string_view kRequestGenerationFailed = "request_generation_failed";
inline constexpr std::string_view kAmbiguousWrite = "ambiguous_or_failed_write_no_retry";
inline constexpr std::string_view kFailedRead = "failed_read_no_retry";
inline constexpr std::string_view kMalformedResponse = "malformed_response";
inline constexpr std::string_view kUnexpectedReply = "unexpected_async_or_ambiguous_reply";
inline constexpr std::string_view kExposureObserved = "exposure_observed";
inline constexpr std::string_view kMutationReplyNotExpected = "mutation_reply_not_expected_no_retry";
inline constexpr std::string_view kDockNotIdle = "dock_not_in_verified_idle_state";
inline constexpr std::string_view kReplyIncomplete = "reply_incomplete_no_retry";
inline constexpr std::string_view kEvidencePersistenceFailed = "evidence_persistence_failed";
}  // namespace link_failure

inline constexpr std::size_t kLinkReadBufferBytes = 512;
inline constexpr double kLinkQuietReadSeconds = 0.02;
inline constexpr double kLinkWriteSeconds = 1.0;
inline constexpr double kLinkReplyReadSeconds = 0.2;
inline constexpr int kLinkReplyReads = 15;
inline constexpr std::size_t kLinkStreamByteBudget = 65'536;
inline constexpr std::size_t kLinkStreamFrameBudget = 8192;

// One device of a session: its interface in alternate setting 1, pipes 0x01
// and 0x81, its command stream and the buffer every read lands in.
struct LRChannel {
  std::unique_ptr<OstrelLinkCheckInterface> interface;
  std::shared_ptr<OstrelLinkCheckPipe> outPipe;
  std::shared_ptr<OstrelLinkCheckPipe> inPipe;
  std::unique_ptr<OstrelCommandStream> stream;
  OstrelLinkIOData readBuffer;
};

class LRSession {
 public:
  LRSession(OstrelLinkCheckEnvironment& environment, OstrelLinkRepairJournal& journal)
      : environment_(environment), journal_(journal) {}

  // Journals `record` with "timestampUTC" and "sensorSerial" added; false
  // (and "evidence_persistence_failed") when the journal refuses it. The
  // failure stays in the session, so a caller that goes on only while the
  // session is healthy may ignore the result.
  bool record(const Json& record);
  [[nodiscard]] bool recordIO(std::string_view direction, std::size_t deviceIndex, std::uint32_t command,
                              std::span<const std::uint8_t> bytes, std::size_t reportedBytes, bool ok,
                              const Error* error);

  // The check that precedes every step.
  [[nodiscard]] bool guard();
  // Both command endpoints silent for one short read each.
  [[nodiscard]] bool quietCheck();
  // One allow-listed command; the validated reply payload, or nullopt with
  // failure() set.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> exchange(std::uint32_t command,
                                                                  std::span<const std::uint8_t> payload,
                                                                  std::size_t deviceIndex);

  // Sets the failure label unless one is set already.
  void fail(std::string_view label) {
    if (!failure_) failure_ = std::string(label);
  }
  bool healthy() const { return !failure_.has_value(); }
  const std::optional<std::string>& failure() const { return failure_; }

  OstrelLinkCheckEnvironment& environment() { return environment_; }
  Json expected = Json::object();
  std::optional<OstrelLinkSnapshot> identity;
  std::vector<LRChannel> channels;
  bool mutationAttempted = false;
  bool completed = false;
  bool alreadyMatched = false;
  bool journalFailed = false;
  bool initialization = false;
  bool pairingCommandsAcknowledged = false;
  bool sensorPeerReadbackVerified = false;
  std::string dockPeerReadback = std::string(protocol::link_journal::dock_peer_readback::kNotChecked);

 private:
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> awaitReply(LRChannel& channel, std::size_t deviceIndex,
                                                                    std::uint32_t command, std::size_t replyLength,
                                                                    std::uint64_t generation, bool mutating,
                                                                    std::uint8_t acknowledgement);
  [[nodiscard]] bool replyIsValid(std::uint32_t command, const std::vector<std::uint8_t>& reply, bool mutating,
                                  std::uint8_t acknowledgement);

  OstrelLinkCheckEnvironment& environment_;
  OstrelLinkRepairJournal& journal_;
  std::optional<std::string> failure_;
};

// The snapshot shows the expected pair: dock and sensor with the expected
// USB serials and two different non-zero interface identifiers.
bool linkSnapshotMatchesExpectedPair(const OstrelLinkSnapshot& snapshot, const Json& expected);

// Initialization's pin to one connection: four distinct positive identifiers,
// and the devices' identifiers are the expected ones.
bool linkSnapshotObeysConnectionEpoch(const OstrelLinkSnapshot& snapshot, const Json& expected);

// The dock's 0x3F flags in a verified idle state.
bool linkDockFlagsAreIdle(std::span<const std::uint8_t> flags, bool acceptAllZero);

}  // namespace ostrel::receiver
