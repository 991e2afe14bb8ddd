#pragma once

// One JSON message per line over a connected Unix stream socket: the wire of
// the simulator daemon. Messages are bounded; a peer that goes away is an
// error value, never a signal.

#include <optional>
#include <string>

#include "common/error.h"
#include "common/json.h"
#include "common/unique_fd.h"

namespace ostrel::sim {

inline constexpr std::string_view kChannelErrorDomain = "OstrelSimulatorChannel";
inline constexpr std::size_t kMaximumChannelMessageBytes = 8u * 1024u * 1024u;

class MessageChannel {
 public:
  explicit MessageChannel(UniqueFd fd) : fd_(std::move(fd)) {}

  bool send(const Json& message, Error* error);
  // The next message; nullopt with code 1 when the peer closed the channel.
  std::optional<Json> receive(Error* error);
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::string buffer_;
};

}  // namespace ostrel::sim
