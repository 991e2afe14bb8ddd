/*
 * Forwards bus operations to the simulator daemon as JSON requests, one answer per request. Each
 * operation builds a message and passes it to request(), which borrows an idle channel or connects
 * a new one, and puts it back once an answer has been read. Channels are therefore never shared by
 * two requests at a time, and concurrent callers each get their own. The mutex guards only the
 * idle list, not the traffic. A new port is greeted once before it is handed out, so an
 * unreachable daemon shows up at connection time.
 */
#include "platform/simulator/remote_bus_port.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <random>
#include <vector>

#include "common/digest.h"
#include "platform/simulator/message_channel.h"
#include "platform/simulator/socket_protocol.h"
#include "platform/simulator/wire_bytes.h"

namespace ostrel::sim {

namespace {

class RemoteBusPort final : public SimulatedBusPort, public std::enable_shared_from_this<RemoteBusPort> {
 public:
  RemoteBusPort(UniqueFd folder, std::string session) : folder_(std::move(folder)), session_(std::move(session)) {}

  [[nodiscard]] bool greet(Error* error) {
    std::unique_ptr<MessageChannel> channel = connectChannel(error);
    if (!channel) return false;
    // The greeted channel goes to the idle list, so the first request needs no new connection.
    release(std::move(channel));
    return true;
  }

  std::optional<SimRegistryListing> listRegistry(Error* error) override {
    std::optional<Json> answer = request(Json{{"op", "registry"}}, error);
    if (!answer) return std::nullopt;
    SimRegistryListing listing;
    std::optional<std::uint64_t> generation = jsonUnsigned(jsonMember(*answer, "generation"), UINT64_MAX);
    const Json* entries = jsonMember(*answer, "entries");
    // A missing or mistyped member rejects the whole listing; callers never get a partial one.
    if (!generation || entries == nullptr || !entries->is_array()) return malformed(error);
    listing.generation = *generation;
    for (const Json& item : *entries) {
      std::optional<SimRegistryEntry> entry = registryEntryFromJSON(item);
      if (!entry) return malformed(error);
      listing.entries.push_back(std::move(*entry));
    }
    return listing;
  }

  std::optional<std::uint64_t> registryGeneration(Error* error) override {
    std::optional<Json> answer = request(Json{{"op", "generation"}}, error);
    if (!answer) return std::nullopt;
    std::optional<std::uint64_t> generation = jsonUnsigned(jsonMember(*answer, "generation"), UINT64_MAX);
    if (!generation) return malformed(error);
    return generation;
  }

  std::optional<std::uint64_t> openInterface(std::uint64_t interfaceEntryID, Error* error) override {
    std::optional<Json> answer = request(Json{{"op", "open"}, {"entry", interfaceEntryID}}, error);
    if (!answer) return std::nullopt;
    std::optional<std::uint64_t> handle = jsonUnsigned(jsonMember(*answer, "handle"), UINT64_MAX);
    if (!handle) return malformed(error);
    return handle;
  }

  bool selectAlternateSetting(std::uint64_t handle, std::uint8_t setting, Error* error) override {
    // The answer carries nothing further of use here: an "ok" is the result, and a refusal arrives
    // through `error`.
    return request(Json{{"op", "alternate"}, {"handle", handle}, {"setting", setting}}, error).has_value();
  }

  bool hasEndpoint(std::uint64_t handle, std::uint8_t endpoint, Error* error) override {
    return request(Json{{"op", "endpoint"}, {"handle", handle}, {"endpoint", endpoint}}, error).has_value();
  }

  // Reports every failure in the result, not through an Error pointer. An OUT transfer sends its
  // bytes as hex, while an IN transfer sends only the wanted length and gets hex back.
  SimTransferResult transfer(std::uint64_t handle, std::uint8_t endpoint, std::span<std::uint8_t> data,
                             double timeoutSeconds) override {
    SimTransferResult result;
    // NaN, infinity, zero and negative timeouts are refused before anything is sent.
    if (!std::isfinite(timeoutSeconds) || timeoutSeconds <= 0) {
      failUSBHost(&result.error, USBHostErrorCode::InvalidArgument);
      return result;
    }
    const bool in = isInEndpoint(endpoint);
    Json message{{"op", "transfer"}, {"handle", handle}, {"endpoint", endpoint}, {"timeout", timeoutSeconds}};
    if (in) {
      message["length"] = data.size();
    } else {
      message["hex"] = lowercaseHex(data);
    }
    Error error;
    std::optional<Json> answer = request(message, &error);
    if (!answer) {
      // The daemon went away: to the caller that is a vanished device.
      failUSBHost(&result.error, USBHostErrorCode::NoDevice, error.message);
      return result;
    }
    // The limit is the caller's buffer size, and an IN answer must then hold exactly this many
    // bytes, which keeps the copy below within `data`.
    std::optional<std::uint64_t> bytes = jsonUnsigned(jsonMember(*answer, "bytes"), data.size());
    const Json* succeeded = jsonMember(*answer, "succeeded");
    if (!bytes || succeeded == nullptr || !succeeded->is_boolean()) {
      failUSBHost(&result.error, USBHostErrorCode::Other, "Malformed answer from the simulator.");
      return result;
    }
    if (in) {
      std::optional<std::string> hex = jsonString(*answer, "hex");
      std::optional<std::vector<std::uint8_t>> received = hex ? parseHexString(*hex) : std::nullopt;
      if (!received || received->size() != *bytes) {
        failUSBHost(&result.error, USBHostErrorCode::Other, "Malformed answer from the simulator.");
        return result;
      }
      std::copy(received->begin(), received->end(), data.begin());
    }
    // Bytes are copied and counted before success is looked at, so a failed transfer can still
    // deliver the part that arrived.
    result.bytesTransferred = *bytes;
    result.succeeded = succeeded->get<bool>();
    if (!result.succeeded) result.error = errorFromJSON(jsonMember(*answer, "error"));
    return result;
  }

  // A daemon that cannot be reached has nothing left open to close.
  void closeInterface(std::uint64_t handle) override {
    static_cast<void>(request(Json{{"op", "close"}, {"handle", handle}}, nullptr));
  }

  std::optional<OstrelUSBStandardDescriptors> readStandardDescriptors(std::uint64_t deviceEntryID,
                                                                      Error* error) override {
    std::optional<Json> answer = request(Json{{"op", "descriptors"}, {"entry", deviceEntryID}}, error);
    if (!answer) return std::nullopt;
    OstrelUSBStandardDescriptors descriptors;
    // An absent descriptor is not malformed: it stays empty, and for the configuration the
    // daemon's own error is taken over below.
    if (!optionalHexMember(*answer, "deviceHex", descriptors.device) ||
        !optionalHexMember(*answer, "configurationHex", descriptors.configuration)) {
      return malformed(error);
    }
    if (!descriptors.configuration)
      descriptors.configurationError = errorFromJSON(jsonMember(*answer, "configurationError"));
    return descriptors;
  }

 private:
  // Opens a socket and completes the hello exchange; the channel is returned only if the daemon
  // accepts. Each channel of this port sends the same session name.
  [[nodiscard]] std::unique_ptr<MessageChannel> connectChannel(Error* error) {
    UniqueFd fd = connectSimulatorSocket(folder_.get(), error);
    if (!fd) return nullptr;
    auto channel = std::make_unique<MessageChannel>(std::move(fd));
    std::optional<Json> answer;
    if (!channel->send(Json{{"op", "hello"}, {"protocol", kSimulatorProtocolVersion}, {"session", session_}}, error) ||
        !(answer = channel->receive(error))) {
      return nullptr;
    }
    if (!jsonBoolEquals(*answer, "ok", true)) {
      if (error != nullptr) *error = errorFromJSON(jsonMember(*answer, "error"));
      return nullptr;
    }
    return channel;
  }

  [[nodiscard]] std::unique_ptr<MessageChannel> acquire(Error* error) {
    {
      // The lock ends with this block, so a slow connect does not hold up other threads that
      // acquire or release channels.
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<MessageChannel> channel = std::move(idle_.back());
        idle_.pop_back();
        return channel;
      }
    }
    return connectChannel(error);
  }

  void release(std::unique_ptr<MessageChannel> channel) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(channel));
  }

  // Sends one message and waits for its answer. Nullopt covers both a broken channel and a refusal
  // by the daemon; `error` tells them apart and may be null.
  [[nodiscard]] std::optional<Json> request(const Json& message, Error* error) {
    clearError(error);
    std::unique_ptr<MessageChannel> channel = acquire(error);
    if (!channel) return std::nullopt;
    std::optional<Json> answer;
    // On failure the channel is destroyed instead of released: an answer still on its way would
    // otherwise be read as the answer to the next request.
    if (!channel->send(message, error) || !(answer = channel->receive(error))) return std::nullopt;
    // Released before "ok" is checked, because a refusal is a complete answer and leaves the
    // channel usable.
    release(std::move(channel));
    if (!jsonBoolEquals(*answer, "ok", true)) {
      if (error != nullptr) *error = errorFromJSON(jsonMember(*answer, "error"));
      return std::nullopt;
    }
    return answer;
  }

  // False when `key` is present but not a hexadecimal byte string.
  static bool optionalHexMember(const Json& answer, std::string_view key,
                                std::optional<std::vector<std::uint8_t>>& out) {
    // An absent key counts as success and leaves `out` untouched. Callers pass `out` empty, since
    // the final test takes any value in it as a parsed one.
    if (jsonMember(answer, key) == nullptr) return true;
    std::optional<std::string> hex = jsonString(answer, key);
    if (hex) out = parseHexString(*hex);
    return out.has_value();
  }

  // Returning nullopt_t lets methods with different optional types write `return
  // malformed(error)`.
  std::nullopt_t malformed(Error* error) {
    failUSBHost(error, USBHostErrorCode::Other, "Malformed answer from the simulator.");
    return std::nullopt;
  }

  UniqueFd folder_;
  std::string session_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<MessageChannel>> idle_;
};

// The process id separates running processes, and the two random numbers separate ports within one
// process or a reused id.
std::string newSessionName() {
  std::random_device random;
  return "pid-" + std::to_string(::getpid()) + "-" + std::to_string(random()) + std::to_string(random());
}

}  // namespace

std::shared_ptr<SimulatedBusPort> connectRemoteBusPort(const std::string& folder, Error* error) {
  UniqueFd folderFd = openPrivateSimulatorFolder(folder, error);
  if (!folderFd) return nullptr;
  auto port = std::make_shared<RemoteBusPort>(std::move(folderFd), newSessionName());
  // If the greeting fails, the port is dropped here and `error` holds the reason from the
  // connection or the daemon.
  if (!port->greet(error)) return nullptr;
  return port;
}

}  // namespace ostrel::sim
