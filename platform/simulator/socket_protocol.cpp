/*
 * Turns errors and registry entries into the JSON that crosses the simulator's socket and back,
 * and makes the client's connection to the daemon. Connecting takes two steps:
 * openPrivateSimulatorFolder checks the folder and hands back an open descriptor, and
 * connectSimulatorSocket looks up the socket through that descriptor. The readers differ on bad
 * input: errorFromJSON fills gaps with defaults, while registryEntryFromJSON rejects the entry.
 */
#include "platform/simulator/socket_protocol.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ostrel::sim {

// Carries three members; an underlying cause or system error number kept in the Error does not
// cross the socket.
Json errorToJSON(const Error& error) {
  return Json{{"domain", error.domain}, {"code", error.code}, {"message", error.message}};
}

// Starts from a complete generic error and replaces each member that can be read, so the caller
// gets a usable failure even for null or a non-object.
Error errorFromJSON(const Json* value) {
  Error error;
  error.domain = std::string(kUSBHostErrorDomain);
  error.code = static_cast<int>(USBHostErrorCode::Other);
  error.message = "The simulator reported a failure.";
  if (value == nullptr || !value->is_object()) return error;
  if (std::optional<std::string> domain = jsonString(*value, "domain")) error.domain = *domain;
  // Bounded so that the 64-bit value fits an int; without a usable code the generic one stays,
  // even next to a domain that was read.
  if (std::optional<std::int64_t> code = jsonInteger(jsonMember(*value, "code"), -1000000, 1000000)) {
    error.code = static_cast<int>(*code);
  }
  if (std::optional<std::string> message = jsonString(*value, "message")) error.message = *message;
  return error;
}

Json registryEntryToJSON(const SimRegistryEntry& entry) {
  const char* kind = entry.kind == USBEntryKind::Device      ? "device"
                     : entry.kind == USBEntryKind::Interface ? "interface"
                                                             : "other";
  return Json{{"id", entry.registryEntryID},
              {"kind", kind},
              {"parent", entry.parentRegistryEntryID},
              {"properties", entry.properties}};
}

// Needs all four members with the right types. A kind other than "device" or "interface" is
// accepted and becomes Other, which matches what registryEntryToJSON writes.
std::optional<SimRegistryEntry> registryEntryFromJSON(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  std::optional<std::uint64_t> id = jsonUnsigned(jsonMember(value, "id"), UINT64_MAX);
  std::optional<std::uint64_t> parent = jsonUnsigned(jsonMember(value, "parent"), UINT64_MAX);
  std::optional<std::string> kind = jsonString(value, "kind");
  const Json* properties = jsonMember(value, "properties");
  if (!id || !parent || !kind || properties == nullptr || !properties->is_object()) return std::nullopt;
  SimRegistryEntry entry;
  entry.registryEntryID = *id;
  entry.parentRegistryEntryID = *parent;
  entry.kind = *kind == "device"      ? USBEntryKind::Device
               : *kind == "interface" ? USBEntryKind::Interface
                                      : USBEntryKind::Other;
  entry.properties = *properties;
  return entry;
}

UniqueFd openPrivateSimulatorFolder(const std::filesystem::path& folder, Error* error) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    fail(error, ConnectErrorCode::FolderUnavailable, "Unable to open the simulator folder " + folder.string() + ".",
         errno);
    return {};
  }
  // Inspects the opened folder rather than its path, so the answer holds for the descriptor that
  // is returned.
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    fail(error, ConnectErrorCode::FolderUnavailable, "Unable to inspect the simulator folder.", errno);
    return {};
  }
  // The mask keeps the group and other bits: 0750 leaves 050 and is refused, 0700 leaves 0 and
  // passes.
  if (status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    fail(error, ConnectErrorCode::NotPrivate, "The simulator folder must belong to the user with mode 0700.");
    return {};
  }
  return fd;
}

// folderFd must stay open during the call, because both the lookup and the connection go through
// it; the caller keeps ownership.
UniqueFd connectSimulatorSocket(int folderFd, Error* error) {
  const std::string name(kSimulatorSocketName);
  struct stat status {};
  if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    fail(error, ConnectErrorCode::NotRunning, "The simulator is not running (no socket in its folder).", errno);
    return {};
  }
  if (!S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    fail(error, ConnectErrorCode::NotPrivate, "The simulator socket must be a socket of the user with mode 0600.");
    return {};
  }
  // Reach the socket through the folder already checked, not by its path again.
  const std::string path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equality is refused too, because the copy below also needs room for the terminating zero.
  if (path.size() >= sizeof address.sun_path) {
    fail(error, ConnectErrorCode::SocketFailed, "The simulator socket path is too long.");
    return {};
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    fail(error, ConnectErrorCode::SocketFailed, "Unable to create a socket.", errno);
    return {};
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fail(error, ConnectErrorCode::NotRunning, "Unable to connect to the simulator.", errno);
    return {};
  }
  // The file's owner does not prove who is listening, so the kernel is asked for the peer's user
  // before the connection is handed out.
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
    fail(error, ConnectErrorCode::NotPrivate, "The simulator socket is served by another user.");
    return {};
  }
  return fd;
}

}  // namespace ostrel::sim
