#include "receiver/device/private_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/small_file.h"
#include "common/unicode_text.h"
#include "common/unique_fd.h"
#include "receiver/records/command_error.h"

namespace ostrel {

namespace {

constexpr mode_t kGroupOrOtherAccess = 077;

enum IdentityLogErrorCode : int {
  kAccessibleByOthers = 20,
  kRootNotObject = 21,
  kNoDevice = 22,
  kNoSerials = 23,
  kSerialNotAlphanumeric = 24,
};

bool isASCIIAlphanumeric(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Reads the whole file through one descriptor, checked before any byte is read.
std::optional<std::vector<std::uint8_t>> readOwnerOnlyFile(const std::string& path, Error* error) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    receiver::failPOSIX(error, errno);
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    receiver::failPOSIX(error, errno);
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    fail(error, kFileErrorDomain, static_cast<int>(SmallFileErrorCode::NotRegular),
         "Private identity log must be a regular file.");
    return std::nullopt;
  }
  if (status.st_uid != ::geteuid() || (status.st_mode & kGroupOrOtherAccess) != 0) {
    receiver::failCommand(error, kAccessibleByOthers,
                          "Private identity log must not be accessible by group or other users.");
    return std::nullopt;
  }
  if (status.st_size < 0 || static_cast<std::size_t>(status.st_size) > kPrivateIdentityMaximumBytes) {
    fail(error, kFileErrorDomain, static_cast<int>(SmallFileErrorCode::BadSize),
         "Private identity log is larger than an identity document can be.");
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
  std::uint8_t extra = 0;
  if (!readFully(fd.get(), bytes.data(), bytes.size()) || ::read(fd.get(), &extra, 1) != 0) {
    fail(error, kFileErrorDomain, static_cast<int>(SmallFileErrorCode::Changed),
         "Unable to read the private identity log completely.");
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

Json makePrivateIdentityDocument(const std::string& sensorSerial, const std::string& usbSerial,
                                 const std::string& capturedAtUTC) {
  return Json{
      {"schemaVersion", 1},
      {"operation", kPrivateIdentityOperation},
      {"capturedAtUTC", capturedAtUTC},
      {"device",
       {{"vendorID", "0x0A0A"},
        {"productID", "0xF006"},
        {"role", "docked-sensor"},
        {"usbSerial", usbSerial},
        {"sensorSerial", sensorSerial}}},
      {"sensorSerialSource", "F006 command 0x49 device-info reply"},
      {"requestCommand", "0x00000049"},
      {"requestPayloadLength", 0},
      {"responsePayloadLength", 72},
      {"knownMutatingCommandsSent", false},
      {"usbIdleRestored", true},
  };
}

std::optional<Json> loadPrivateIdentity(const std::string& path, Error* error) {
  clearError(error);
  const std::optional<std::vector<std::uint8_t>> bytes = readOwnerOnlyFile(path, error);
  if (!bytes) return std::nullopt;

  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const std::optional<Json> root =
      parseStrictJSON(text, JSONReadLimits{kPrivateIdentityMaximumBytes, 16, 4096, true}, nullptr);
  if (!root || !root->is_object()) {
    receiver::failCommand(error, kRootNotObject, "Private identity log root must be a JSON object.");
    return std::nullopt;
  }
  const Json* device = jsonMember(*root, "device");
  if (device == nullptr || !device->is_object()) {
    receiver::failCommand(error, kNoDevice, "Private identity log does not contain a device object.");
    return std::nullopt;
  }
  const std::optional<std::string> sensorSerial = jsonString(*device, "sensorSerial");
  const std::optional<std::string> usbSerial = jsonString(*device, "usbSerial");
  // Serials are counted in characters, as the studio writes them.
  const std::optional<std::u32string> characters = sensorSerial ? decodeUTF8(*sensorSerial) : std::nullopt;
  if (!characters || characters->size() != 8 || !usbSerial || usbSerial->empty()) {
    receiver::failCommand(error, kNoSerials, "Private identity log does not contain validated sensor and USB serials.");
    return std::nullopt;
  }
  for (char32_t c : *characters) {
    if (!isASCIIAlphanumeric(c)) {
      receiver::failCommand(error, kSerialNotAlphanumeric,
                            "Private identity sensor serial is not eight ASCII alphanumeric bytes.");
      return std::nullopt;
    }
  }
  return *device;
}

}  // namespace ostrel
