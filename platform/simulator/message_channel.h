#pragma once

// One JSON message per line over a connected Unix stream socket: the wire of
// the simulator daemon. Messages are bounded; a peer that goes away is an
// error value, never a signal.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "common/unique_fd.h"

namespace ostrel::sim {

inline constexpr std::string_view kChannelErrorDomain = "OstrelSimulatorChannel";
inline constexpr std::size_t kMaximumChannelMessageBytes = 8u * 1024u * 1024u;

enum class ChannelErrorCode : int {
  Closed = 1,           // the peer closed the connection
  MessageTooLarge = 2,  // a message of kMaximumChannelMessageBytes or more
  TransferFailed = 3,   // send or recv failed; `systemErrno` says why
};

}  // namespace ostrel::sim

namespace ostrel {

template <>
struct ErrorDomainOf<sim::ChannelErrorCode> {
  static constexpr std::string_view name = sim::kChannelErrorDomain;
};

}  // namespace ostrel

namespace ostrel::sim {

class MessageChannel {
 public:
  explicit MessageChannel(UniqueFd fd) : fd_(std::move(fd)) {}

  [[nodiscard]] bool send(const Json& message, Error* error);
  // The next message; nullopt with ChannelErrorCode::Closed when the peer
  // closed the channel.
  [[nodiscard]] std::optional<Json> receive(Error* error);
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::string buffer_;
};

}  // namespace ostrel::sim
