/*
 * Carries JSON messages as newline-ended lines, looping over partial transfers in both directions.
 * Receiving collects bytes in a buffer that outlives the call, so one read may hold several
 * messages or only part of one.
 */
#include "platform/simulator/message_channel.h"

#include <sys/socket.h>

#include <cerrno>

namespace ostrel::sim {

bool MessageChannel::send(const Json& message, Error* error) {
  std::optional<std::string> text = serializeJSON(message, error);
  if (!text) return false;
  if (text->size() >= kMaximumChannelMessageBytes) {
    return fail(error, ChannelErrorCode::MessageTooLarge, "Message too large.");
  }
  text->push_back('\n');
  std::size_t sent = 0;
  while (sent < text->size()) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that could end
    // the process.
    const ssize_t n = ::send(fd_.get(), text->data() + sent, text->size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(error, ChannelErrorCode::TransferFailed, "Unable to send to the simulator.", errno);
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<Json> MessageChannel::receive(Error* error) {
  for (;;) {
    const std::size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      const std::string line = buffer_.substr(0, newline);
      // Bytes after the newline stay for the next call, which may then return without reading the
      // socket.
      buffer_.erase(0, newline + 1);
      return parseStrictJSON(line, JSONReadLimits{kMaximumChannelMessageBytes, 32, 1000000, true}, error);
    }
    // Reached only without a complete line, so a peer that never sends a newline cannot grow the
    // buffer without end.
    if (buffer_.size() > kMaximumChannelMessageBytes) {
      fail(error, ChannelErrorCode::MessageTooLarge, "Message too large.");
      return std::nullopt;
    }
    char chunk[65536];
    const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      fail(error, ChannelErrorCode::Closed, "The simulator connection was closed.");
      return std::nullopt;
    }
    if (n < 0) {
      fail(error, ChannelErrorCode::TransferFailed, "Unable to receive from the simulator.", errno);
      return std::nullopt;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace ostrel::sim
