/*
 * Serves a simulated bus to local processes over a Unix socket. listenInSimulatorFolder() prepares
 * the folder and the socket, and serve() accepts connections from the same user and gives each its
 * own thread. That thread answers one JSON request at a time and wants a hello naming a session
 * first. Connections may share a session, and the interface handles opened in it are closed when
 * its last connection ends. The mutex guards the descriptor list and the session tables; the
 * thread list is left to serve() and the destructor, so serve() must have returned before the
 * server is destroyed.
 */
#include "platform/simulator/simulator_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/digest.h"
#include "platform/simulator/socket_protocol.h"
#include "platform/simulator/wire_bytes.h"

namespace ostrel::sim {

namespace {

// 1,048,576 bytes. It bounds the buffer allocated for an IN transfer and the decoded data of an
// OUT transfer, whose hex text is twice as long.
constexpr std::size_t kMaximumTransferBytes = 1u << 20;

// "ok" tells whether the request was carried out. A transfer that ran on the bus and failed there
// is still answered with "ok" true and reports its failure in "succeeded".
Json failure(const Error& error) { return Json{{"ok", false}, {"error", errorToJSON(error)}}; }
Json failure(std::string message) { return failure(makeError(ServerErrorCode::BadRequest, std::move(message))); }

// The switch has no default label, so a compiler can warn when a new Kind is left out; the final
// return covers such a value at run time.
const char* transcriptKind(SimTranscriptEntry::Kind kind) {
  switch (kind) {
    case SimTranscriptEntry::Kind::Open:
      return "open";
    case SimTranscriptEntry::Kind::AlternateSetting:
      return "alternate-setting";
    case SimTranscriptEntry::Kind::Write:
      return "write";
    case SimTranscriptEntry::Kind::Close:
      return "close";
    case SimTranscriptEntry::Kind::DescriptorRead:
      return "descriptor-read";
  }
  return "other";
}

}  // namespace

UniqueFd listenInSimulatorFolder(const std::filesystem::path& folder, Error* error) {
  // An existing folder is accepted at this point because openPrivateSimulatorFolder() still has to
  // approve it. The mode given here applies just to a folder that mkdir creates.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    fail(error, ServerErrorCode::FolderUnavailable, "Unable to create the simulator folder.", errno);
    return {};
  }
  UniqueFd folderFd = openPrivateSimulatorFolder(folder, error);
  if (!folderFd) return {};
  const std::string name(kSimulatorSocketName);
  struct stat status {};
  // Looks at the name itself without following a symbolic link, so a link is judged as a link and
  // fails the socket test below.
  if (::fstatat(folderFd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    // A successful connection proves that a daemon is alive behind the socket. This has to be
    // tried before the unlink, which would otherwise take the name away from a running daemon.
    Error probe;
    if (connectSimulatorSocket(folderFd.get(), &probe)) {
      fail(error, ServerErrorCode::FolderInUse, "Another simulator is already serving this folder.");
      return {};
    }
    if (!S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid()) {
      fail(error, ServerErrorCode::FolderInUse, "The simulator folder holds a foreign devsim.sock; remove it first.");
      return {};
    }
    ::unlinkat(folderFd.get(), name.c_str(), 0);  // the socket of a daemon that is gone
  }
  // bind() takes a path and no folder descriptor. Going through /proc/self/fd, as in
  // "/proc/self/fd/5/" plus the name, binds in the very folder that was checked and stays short
  // however long the real path is. folderFd must stay open until bind() is done.
  const std::string path = "/proc/self/fd/" + std::to_string(folderFd.get()) + "/" + name;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy stops one byte short of sun_path, and the address was zeroed, so the path ends in a
  // null byte in every case.
  std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path - 1));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    fail(error, ServerErrorCode::SocketFailed, "Unable to create the simulator socket.", errno);
    return {};
  }
  // The socket is created private: nobody else may reach the simulated bus.
  const mode_t previous = ::umask(0177);
  // With umask 0177 the socket file gets at most mode 0600. The umask belongs to the whole
  // process, so it is put back directly after this call, before the result is examined.
  const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Kept at once, so that no later call can change the errno that belongs to bind().
  const int bindErrno = errno;
  ::umask(previous);
  if (bound != 0) {
    fail(error, ServerErrorCode::SocketFailed, "Unable to bind the simulator socket.", bindErrno);
    return {};
  }
  if (::listen(fd.get(), 16) != 0) {
    fail(error, ServerErrorCode::SocketFailed, "Unable to listen on the simulator socket.", errno);
    return {};
  }
  return fd;
}

// Shutting the sockets down wakes threads blocked in receive(). The joins come after the lock is
// released, because each thread takes mutex_ on its way out and would otherwise wait forever.
SimulatorServer::~SimulatorServer() {
  {
    std::lock_guard lock(mutex_);
    for (int fd : connectionFds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (Connection& connection : connections_) {
    if (connection.thread.joinable()) connection.thread.join();
  }
}

// Joins just those threads that have set their flag, the last statement of runConnection(), so the
// wait is short. Without this, ended connections would pile up until the server is destroyed.
void SimulatorServer::reapFinishedConnections() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->finished->load()) {
      it->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

bool SimulatorServer::serve(int listenFd, const std::atomic<bool>& stop, Error* error) {
  while (!stop.load()) {
    pollfd entry{listenFd, POLLIN, 0};
    // The 100 ms timeout bounds how long a stop request goes unnoticed while no client connects.
    // An interrupted poll is treated like a timeout and leads back to the stop check.
    const int ready = ::poll(&entry, 1, 100);
    if (ready < 0 && errno != EINTR) {
      return fail(error, ServerErrorCode::PollFailed, "Polling the socket failed.", errno);
    }
    if (ready <= 0) continue;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred peer{};
    socklen_t length = sizeof peer;
    // The result of getsockopt() has to be checked too: peer starts zeroed, and its uid 0 would
    // match a daemon run by root.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
      ::close(fd);  // only the user's own processes may use the bus
      continue;
    }
    reapFinishedConnections();
    std::lock_guard lock(mutex_);
    connectionFds_.push_back(fd);
    // Shared between the list entry and the thread's lambda, so the flag exists as long as either
    // of them needs it.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    connections_.push_back(Connection{std::thread([this, fd, finished] { runConnection(fd, *finished); }), finished});
  }
  std::lock_guard lock(mutex_);
  // shutdown() and not close(), since each descriptor belongs to its connection's channel. The
  // threads may still be finishing when serve() returns; the destructor joins them.
  for (int fd : connectionFds_) ::shutdown(fd, SHUT_RDWR);
  return true;
}

void SimulatorServer::runConnection(int fd, std::atomic<bool>& finished) {
  MessageChannel channel{UniqueFd(fd)};
  std::string session;
  for (;;) {
    std::optional<Json> request = channel.receive(nullptr);
    if (!request) break;
    Json answer;
    if (jsonString(*request, "op") == std::optional<std::string>("hello")) {
      std::optional<std::string> name = jsonString(*request, "session");
      // A second hello is refused, so a connection counts towards one session for its whole life.
      // The refusal is only an answer, and the connection stays open.
      if (!session.empty() || !name || name->empty() || name->size() > 128) {
        answer = failure("A connection says hello once, with a session name.");
      } else {
        session = *name;
        std::lock_guard lock(mutex_);
        // Counts connections per session name. Two connections that both say "a" bring the count
        // to 2, and endSession() acts when it is back at 0.
        sessionConnections_[session]++;
        answer = Json{{"ok", true}, {"protocol", kSimulatorProtocolVersion}};
      }
    } else if (session.empty()) {
      answer = failure("Say hello first.");
    } else {
      answer = handleRequest(*request, session);
    }
    if (!channel.send(answer, nullptr)) break;
  }
  {
    std::lock_guard lock(mutex_);
    // The descriptor leaves the list while the channel still holds it open. Were it closed first,
    // the number could be reused and a shutdown over the list would hit an unrelated file.
    connectionFds_.erase(std::remove(connectionFds_.begin(), connectionFds_.end(), fd), connectionFds_.end());
  }
  // A connection that ended without a valid hello was never counted, so there is nothing to take
  // back.
  if (!session.empty()) endSession(session);
  finished.store(true);
}

// Of two connections in a session, the first to end lowers the count from 2 to 1 and returns; the
// second reaches 0 and releases the handles. They are moved out under the lock and closed after
// it, so other connections are not held up by the bus.
void SimulatorServer::endSession(const std::string& session) {
  std::set<std::uint64_t> handles;
  {
    std::lock_guard lock(mutex_);
    if (--sessionConnections_[session] > 0) return;
    sessionConnections_.erase(session);
    // The index operator creates an empty set for a session that never opened anything, which
    // makes the loop below do nothing.
    handles = std::move(sessionHandles_[session]);
    sessionHandles_.erase(session);
  }
  // A client that went away releases what it had opened.
  for (std::uint64_t handle : handles) bus_.closeInterface(handle);
}

// Maps one request to one answer, and problems become failure replies instead of ending the
// connection. The bus is called without mutex_ held; the lock is taken just to record or forget a
// handle.
Json SimulatorServer::handleRequest(const Json& request, const std::string& session) {
  const std::optional<std::string> op = jsonString(request, "op");
  if (!op) return failure("A request needs \"op\".");
  Error error;
  auto handleOf = [&]() { return jsonUnsigned(jsonMember(request, "handle"), UINT64_MAX); };

  if (*op == "registry") {
    std::optional<SimRegistryListing> listing = bus_.listRegistry(&error);
    if (!listing) return failure(error);
    Json entries = Json::array();
    for (const SimRegistryEntry& entry : listing->entries) entries.push_back(registryEntryToJSON(entry));
    return Json{{"ok", true}, {"generation", listing->generation}, {"entries", std::move(entries)}};
  }
  if (*op == "generation") {
    std::optional<std::uint64_t> generation = bus_.registryGeneration(&error);
    if (!generation) return failure(error);
    return Json{{"ok", true}, {"generation", *generation}};
  }
  if (*op == "open") {
    std::optional<std::uint64_t> entry = jsonUnsigned(jsonMember(request, "entry"), UINT64_MAX);
    if (!entry) return failure("\"open\" needs \"entry\".");
    std::optional<std::uint64_t> handle = bus_.openInterface(*entry, &error);
    if (!handle) return failure(error);
    std::lock_guard lock(mutex_);
    // Recorded so that endSession() can close the handle if the client goes away without a
    // "close".
    sessionHandles_[session].insert(*handle);
    return Json{{"ok", true}, {"handle", *handle}};
  }
  if (*op == "descriptors") {
    std::optional<std::uint64_t> entry = jsonUnsigned(jsonMember(request, "entry"), UINT64_MAX);
    if (!entry) return failure("\"descriptors\" needs \"entry\".");
    std::optional<OstrelUSBStandardDescriptors> descriptors = bus_.readStandardDescriptors(*entry, &error);
    if (!descriptors) return failure(error);
    Json answer{{"ok", true}};
    if (descriptors->device) answer["deviceHex"] = lowercaseHex(*descriptors->device);
    // The two descriptors are reported separately: a missing configuration still gives an "ok"
    // answer, with its own error in place of the hex, so a device descriptor that was read is not
    // lost.
    if (descriptors->configuration) {
      answer["configurationHex"] = lowercaseHex(*descriptors->configuration);
    } else {
      answer["configurationError"] = errorToJSON(descriptors->configurationError);
    }
    return answer;
  }
  if (*op == "alternate") {
    std::optional<std::uint64_t> handle = handleOf();
    // The limit of 255 goes with the cast to one byte below; the endpoint numbers further down are
    // handled the same way.
    std::optional<std::uint64_t> setting = jsonUnsigned(jsonMember(request, "setting"), 255);
    if (!handle || !setting) return failure("\"alternate\" needs \"handle\" and \"setting\".");
    if (!bus_.selectAlternateSetting(*handle, static_cast<std::uint8_t>(*setting), &error)) return failure(error);
    return Json{{"ok", true}};
  }
  if (*op == "endpoint") {
    std::optional<std::uint64_t> handle = handleOf();
    std::optional<std::uint64_t> endpoint = jsonUnsigned(jsonMember(request, "endpoint"), 255);
    if (!handle || !endpoint) return failure("\"endpoint\" needs \"handle\" and \"endpoint\".");
    if (!bus_.hasEndpoint(*handle, static_cast<std::uint8_t>(*endpoint), &error)) return failure(error);
    return Json{{"ok", true}};
  }
  if (*op == "transfer") {
    std::optional<std::uint64_t> handle = handleOf();
    std::optional<std::uint64_t> endpoint = jsonUnsigned(jsonMember(request, "endpoint"), 255);
    const Json* timeout = jsonMember(request, "timeout");
    if (!handle || !endpoint || timeout == nullptr || !isJSONNumber(timeout)) {
      return failure("\"transfer\" needs \"handle\", \"endpoint\" and \"timeout\".");
    }
    std::vector<std::uint8_t> data;
    // The endpoint's direction decides what the client must send: a length to read for IN, or the
    // bytes themselves as hex for OUT.
    if (isInEndpoint(static_cast<std::uint8_t>(*endpoint))) {
      std::optional<std::uint64_t> length = jsonUnsigned(jsonMember(request, "length"), kMaximumTransferBytes);
      if (!length) return failure("An IN transfer needs \"length\".");
      // The bus fills this buffer in place, so it is given its full size before the transfer.
      data.resize(*length);
    } else {
      std::optional<std::string> hex = jsonString(request, "hex");
      std::optional<std::vector<std::uint8_t>> bytes = hex ? parseHexString(*hex) : std::nullopt;
      if (!bytes || bytes->size() > kMaximumTransferBytes) return failure("An OUT transfer needs \"hex\".");
      data = std::move(*bytes);
    }
    SimTransferResult result =
        bus_.transfer(*handle, static_cast<std::uint8_t>(*endpoint), data, timeout->get<double>());
    Json answer{{"ok", true}, {"succeeded", result.succeeded}, {"bytes", result.bytesTransferred}};
    if (isInEndpoint(static_cast<std::uint8_t>(*endpoint))) {
      // Only the part that was filled is sent back. For a length of 512 and 18 bytes transferred,
      // the answer holds 36 hex digits; the min() keeps the range inside the buffer.
      answer["hex"] = lowercaseHex(std::span(data).first(std::min(result.bytesTransferred, data.size())));
    }
    if (!result.succeeded) answer["error"] = errorToJSON(result.error);
    return answer;
  }
  if (*op == "close") {
    std::optional<std::uint64_t> handle = handleOf();
    if (!handle) return failure("\"close\" needs \"handle\".");
    bus_.closeInterface(*handle);
    std::lock_guard lock(mutex_);
    // Taken off the session's list so that endSession() does not close the handle a second time.
    sessionHandles_[session].erase(*handle);
    return Json{{"ok", true}};
  }
  if (*op == "script") {
    const Json* command = jsonMember(request, "command");
    // Starts as null, so the answer carries "reply": null when the command leaves it untouched.
    Json reply = nullptr;
    if (command == nullptr) return failure("\"script\" needs \"command\".");
    if (!runScriptCommand(bus_, *command, context_, &reply, &error)) return failure(error);
    return Json{{"ok", true}, {"reply", std::move(reply)}};
  }
  if (*op == "transcript") {
    Json entries = Json::array();
    for (const SimTranscriptEntry& entry : bus_.transcript()) {
      Json item{{"kind", transcriptKind(entry.kind)},
                {"time", entry.time},
                {"role", roleName(entry.role)},
                {"deviceRegistryEntryID", entry.deviceRegistryEntryID},
                {"handle", entry.handle},
                {"succeeded", entry.succeeded}};
      // These fields are added for writes alone, and "alternateSetting" below for its own kind, so
      // a reader should look at "kind" before expecting them.
      if (entry.kind == SimTranscriptEntry::Kind::Write) {
        item["hex"] = lowercaseHex(entry.bytes);
        item["bytesTransferred"] = entry.bytesTransferred;
        item["afterExposureEvidence"] = entry.afterExposureEvidence;
        item["forbidden"] = entry.forbidden;
      }
      if (entry.kind == SimTranscriptEntry::Kind::AlternateSetting) item["alternateSetting"] = entry.alternateSetting;
      entries.push_back(std::move(item));
    }
    return Json{{"ok", true}, {"entries", std::move(entries)}, {"violations", bus_.violations()}};
  }
  return failure("Unknown request \"" + *op + "\".");
}

}  // namespace ostrel::sim
