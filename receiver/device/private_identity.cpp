/*
 * Loads a private JSON identity file and hands back its device object, refusing the file unless
 * its type, ownership, mode and size pass. Loading runs in two stages: readOwnerOnlyFile turns the
 * path into bytes through one descriptor, then the protocol parser turns those bytes into a
 * document or a refusal. failRefusal maps a refusal to a command error, so callers get nullopt
 * plus an error from either stage.
 */
#include "receiver/device/private_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <variant>
#include <vector>

#include "common/small_file.h"
#include "common/system_error.h"
#include "common/unique_fd.h"
#include "receiver/errors/command_error.h"

namespace ostrel {

namespace {

using receiver::CommandErrorCode;

constexpr mode_t kGroupOrOtherAccess = 077;

// Reads the whole file through one descriptor, checked before any byte is read.
std::optional<std::vector<std::uint8_t>> readOwnerOnlyFile(const std::string& path, Error* error) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the regular-file test
  // below then refuses it. The tests use fstat on this descriptor, so replacing the path
  // afterwards cannot change which file is read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    failSystem(error, errno);
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    failSystem(error, errno);
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    fail(error, SmallFileErrorCode::NotRegular, "Private identity log must be a regular file.");
    return std::nullopt;
  }
  // Mode 0600 masked with 077 gives 0 and passes; 0640 gives 040 and is refused.
  if (status.st_uid != ::geteuid() || (status.st_mode & kGroupOrOtherAccess) != 0) {
    fail(error, CommandErrorCode::IdentityLogAccessibleByOthers,
         "Private identity log must not be accessible by group or other users.");
    return std::nullopt;
  }
  if (status.st_size < 0 || static_cast<std::size_t>(status.st_size) > protocol::kMaximumIdentityDocumentBytes) {
    fail(error, SmallFileErrorCode::BadSize, "Private identity log is larger than an identity document can be.");
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
  std::uint8_t extra = 0;
  // The size came from fstat, so a file that shrank fails the full read, and one that grew yields
  // a byte to the extra read. Only a return of 0, end of file, proves the vector holds the whole
  // file.
  if (!readFully(fd.get(), bytes.data(), bytes.size(), nullptr) || ::read(fd.get(), &extra, 1) != 0) {
    fail(error, SmallFileErrorCode::Changed, "Unable to read the private identity log completely.");
    return std::nullopt;
  }
  return bytes;
}

// The command error of a refused document.
bool failRefusal(Error* error, protocol::IdentityDocumentRefusal refusal) {
  using protocol::IdentityDocumentRefusal;
  switch (refusal) {
    case IdentityDocumentRefusal::NotAnObject:
      return fail(error, CommandErrorCode::IdentityLogRootNotObject,
                  "Private identity log root must be a JSON object.");
    case IdentityDocumentRefusal::NoDevice:
      return fail(error, CommandErrorCode::IdentityLogNoDevice,
                  "Private identity log does not contain a device object.");
    case IdentityDocumentRefusal::NoSerials:
      return fail(error, CommandErrorCode::IdentityLogNoSerials,
                  "Private identity log does not contain validated sensor and USB serials.");
    case IdentityDocumentRefusal::SerialNotAlphanumeric:
      break;
  }
  return fail(error, CommandErrorCode::IdentityLogSerialNotAlphanumeric,
              "Private identity sensor serial is not eight ASCII alphanumeric bytes.");
}

}  // namespace

std::optional<Json> loadPrivateIdentity(const std::string& path, Error* error) {
  clearError(error);
  const std::optional<std::vector<std::uint8_t>> bytes = readOwnerOnlyFile(path, error);
  if (!bytes) return std::nullopt;

  // The view borrows from bytes, which stays alive until this function returns.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  protocol::IdentityDocumentReading reading = protocol::parseIdentityDocument(text);
  if (const auto* refusal = std::get_if<protocol::IdentityDocumentRefusal>(&reading)) {
    failRefusal(error, *refusal);
    return std::nullopt;
  }
  return std::move(std::get<protocol::IdentityDocument>(reading).device);
}

}  // namespace ostrel
