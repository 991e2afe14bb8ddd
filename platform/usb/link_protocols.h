#pragma once

// The receiver's only way to the USB host: a registry reader, the link
// environment (one seated dock and one docked sensor), an opened USB
// interface and its bulk pipes. The Linux backend (sysfs + libusb) and the
// simulated dock and sensor both implement these, so every caller runs the
// same code against either.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace ostrel {

// ---------------------------------------------------------------------------
// Constants of the dock and sensor on the bus.

inline constexpr std::uint32_t kOstrelUSBVendorID = 0x0A0A;
inline constexpr std::uint32_t kOstrelDockProductID = 0xF005;
inline constexpr std::uint32_t kOstrelSensorProductID = 0xF006;
inline constexpr std::uint32_t kOstrelLinkInterfaceNumber = 5;
inline constexpr std::uint8_t kOstrelBulkAlternateSetting = 1;
inline constexpr std::uint8_t kOstrelIdleAlternateSetting = 0;
inline constexpr std::uint8_t kOstrelCommandOutEndpoint = 0x01;
inline constexpr std::uint8_t kOstrelCommandInEndpoint = 0x81;
inline constexpr std::uint8_t kOstrelImageInEndpoint = 0x82;

// A registry object handle; 0 means none. Whoever receives a handle from an
// enumeration or copyParentEntry() owns it and releases it exactly once.
using OstrelRegistryEntry = std::uint32_t;

// ---------------------------------------------------------------------------
// Errors of the link environment: domain "OstrelLinkCheck", code 1, the label
// as the message (the link tools report that text as their failure label).

inline constexpr std::string_view kLinkCheckErrorDomain = "OstrelLinkCheck";
inline constexpr int kLinkCheckErrorCode = 1;

inline constexpr std::string_view kLinkRegistryEnumerationFailed = "registry_enumeration_failed";
inline constexpr std::string_view kLinkRegistryBudgetExceeded = "registry_budget_exceeded";
inline constexpr std::string_view kLinkIdentityMappingFailed = "interface_device_identity_mapping_failed";
inline constexpr std::string_view kLinkUniqueSeatedPairRequired = "unique_seated_pair_required";
inline constexpr std::string_view kLinkIdentityChangedOrCancelled = "device_identity_changed_or_cancelled";

// Fills `error` with ("OstrelLinkCheck", 1, label) and returns false.
bool failLinkCheck(Error* error, std::string_view label);

// ---------------------------------------------------------------------------
// Errors of the USB host itself (opening, alternate settings, pipes and
// transfers), domain "OstrelUSBHost". Both backends report transport faults
// with these codes, so telemetry and callers classify them without knowing
// which backend ran.
//
// libusb mapping used by the Linux backend:
//   LIBUSB_ERROR_TIMEOUT                         -> Timeout (bytes moved before
//                                                   the time-out are still
//                                                   reported as transferred)
//   LIBUSB_ERROR_PIPE                            -> Stall
//   LIBUSB_ERROR_NO_DEVICE, open() ENODEV/ENOENT -> NoDevice
//   LIBUSB_ERROR_IO, LIBUSB_ERROR_INTERRUPTED    -> IOError
//   LIBUSB_ERROR_OVERFLOW                        -> Overflow
//   LIBUSB_ERROR_ACCESS, open() EACCES/EPERM     -> AccessDenied
//   LIBUSB_ERROR_BUSY                            -> Busy
//   LIBUSB_ERROR_NOT_FOUND                       -> NotFound
//   LIBUSB_ERROR_NO_MEM                          -> NoMemory
//   LIBUSB_ERROR_INVALID_PARAM                   -> InvalidArgument
//   anything else (LIBUSB_ERROR_OTHER, ...)      -> Other
// The libusb return code itself is kept as the underlying error (domain
// "libusb", the code as libusb reports it, its name as the message); an errno
// from open() is kept in Error::systemErrno.

inline constexpr std::string_view kUSBHostErrorDomain = "OstrelUSBHost";

enum class USBHostErrorCode : int {
  Timeout = 1,           // the completion time-out passed
  IOError = 2,           // transport error on the bus
  Stall = 3,             // the endpoint stalled
  NoDevice = 4,          // the device is gone (unplugged, re-attached)
  Overflow = 5,          // the device sent more than the buffer holds
  AccessDenied = 6,      // no permission on the device node
  Busy = 7,              // the interface is claimed by someone else
  NotFound = 8,          // no such entry, alternate setting or endpoint
  NoMemory = 9,
  InvalidArgument = 10,  // a bad buffer, time-out or direction
  IdentityMismatch = 11, // the opened device is not the entry that was asked for
  NotOpen = 12,          // the interface was destroyed
  Other = 99,
};

// The text used when a backend has nothing more specific to say.
std::string_view usbHostErrorMessage(USBHostErrorCode code);

// Fills `error` with ("OstrelUSBHost", code, message or the default text)
// and returns false.
bool failUSBHost(Error* error, USBHostErrorCode code, std::string message = {}, int systemErrno = 0);

// True when `error` is the USB host's code `code`.
bool isUSBHostError(const Error& error, USBHostErrorCode code);

// What one transfer came to, for telemetry and read loops.
enum class LinkTransferOutcome {
  Success,
  Timeout,                 // failed by time-out, no bytes moved
  TimeoutWithPartialData,  // failed by time-out after some bytes moved
  IOError,
  Stall,
  NoDevice,
  OtherFailure,            // any other error, or a failure without an error
};

// Classifies a finished transfer from its result, byte count and error.
LinkTransferOutcome classifyLinkTransfer(bool succeeded, std::size_t bytesTransferred, const Error& error);

// ---------------------------------------------------------------------------
// Transfer buffers and pipes.

// A byte buffer usable for transfers; its size is its capacity.
using OstrelLinkIOData = std::vector<std::uint8_t>;

// Largest buffer ioDataWithCapacity() hands out.
inline constexpr std::size_t kMaximumLinkIODataCapacity = 16u * 1024u * 1024u;

class OstrelLinkCheckPipe {
 public:
  virtual ~OstrelLinkCheckPipe() = default;

  // 0x01 (OUT), 0x81 or 0x82 (IN).
  virtual std::uint8_t endpointAddress() const = 0;
  bool isInput() const { return (endpointAddress() & 0x80u) != 0; }

  // One synchronous bulk transfer. On an OUT pipe writes the whole of `data`;
  // on an IN pipe reads up to data.size() bytes into it. `bytesTransferred`
  // (may be null) always receives the byte count, also on failure: a
  // time-out that carried bytes fails with USBHostErrorCode::Timeout and
  // still reports those bytes. The time-out is in seconds, finite and > 0.
  // May run on another thread than the other pipes of the same interface.
  virtual bool sendIORequestWithData(std::span<std::uint8_t> data, std::size_t* bytesTransferred,
                                     double completionTimeoutSeconds, Error* error) = 0;
};

// An opened USB interface (interface 5 of the dock or the sensor), claimed by
// this process until destroy() or destruction.
class OstrelLinkCheckInterface {
 public:
  virtual ~OstrelLinkCheckInterface() = default;

  virtual bool selectAlternateSetting(std::uint8_t alternateSetting, Error* error) = 0;

  // A pipe on a bulk endpoint of the current alternate setting; null with
  // NotFound when the setting has no such bulk endpoint. Pipes stay usable
  // until the interface is destroyed; after that their transfers fail with
  // NotOpen.
  virtual std::shared_ptr<OstrelLinkCheckPipe> copyPipeWithAddress(std::uint8_t endpointAddress,
                                                                   Error* error) = 0;

  // A zero-filled buffer of `capacity` bytes (1..kMaximumLinkIODataCapacity).
  virtual std::optional<OstrelLinkIOData> ioDataWithCapacity(std::size_t capacity, Error* error);

  // Releases the interface and closes the device. Idempotent; waits for
  // transfers in flight on other threads to end (they are bounded by their
  // time-outs).
  virtual void destroy() = 0;
};

// ---------------------------------------------------------------------------
// Registry records and identities.

// Names of the registry record's keys and values.
inline constexpr std::string_view kRegistryKeyEntryID = "registryEntryID";
inline constexpr std::string_view kRegistryKeyKind = "kind";
inline constexpr std::string_view kRegistryKeyVendorID = "vendorID";
inline constexpr std::string_view kRegistryKeyProductID = "productID";
inline constexpr std::string_view kRegistryKeyInterfaceNumber = "interfaceNumber";
inline constexpr std::string_view kRegistryKeyUSBSerial = "usbSerial";
inline constexpr std::string_view kRegistryKindDevice = "usb-device";
inline constexpr std::string_view kRegistryKindInterface = "usb-interface";
inline constexpr std::string_view kRegistryKindOther = "other";

// A registry record (a JSON object): "registryEntryID" and "kind" always,
// "vendorID", "productID", "interfaceNumber", "usbSerial" when the entry has
// the property.
using OstrelRegistryRecord = Json;

// A number that is not a boolean, stored as an integer, > 0 when signed and
// not 0 as unsigned 64-bit; its value, or nullopt.
std::optional<std::uint64_t> positiveRegistryNumber(const Json* value);

// Length of a USB serial in UTF-16 code units, or nullopt when it is not
// valid UTF-8. A usable serial has 1 to 128.
std::optional<std::size_t> usbSerialLength(std::string_view serial);
inline constexpr std::size_t kMaximumUSBSerialLength = 128;

// The identity of one link interface. Equal when all four entries are equal.
struct OstrelLinkInterfaceIdentity {
  std::uint32_t productID = 0;              // 0xF005 dock, 0xF006 docked sensor
  std::uint64_t registryEntryID = 0;        // the USB interface's entry
  std::uint64_t deviceRegistryEntryID = 0;  // the USB device owning it
  std::string usbSerial;                    // 1..128 characters

  bool operator==(const OstrelLinkInterfaceIdentity&) const = default;

  // {"deviceRegistryEntryID", "productID", "registryEntryID", "usbSerial"}.
  Json toJSON() const;
};

// Index 0 the dock, index 1 the docked sensor.
using OstrelLinkSnapshot = std::array<OstrelLinkInterfaceIdentity, 2>;
inline constexpr std::size_t kLinkDockIndex = 0;
inline constexpr std::size_t kLinkSensorIndex = 1;

// Entry 0 is a dock, entry 1 a sensor, both registry identifiers non-zero and
// different, both serials of 1..128 characters.
bool isValidLinkSnapshotPair(const OstrelLinkSnapshot& snapshot);

// Answers whether the running command has been asked to stop. Empty for none.
using OstrelLinkCancellation = std::function<bool()>;

// ---------------------------------------------------------------------------
// The four interfaces.

class OstrelLinkRegistryAccess {
 public:
  virtual ~OstrelLinkRegistryAccess() = default;
  // The registry record of `entry`, or nullopt.
  virtual std::optional<OstrelRegistryRecord> recordForEntry(OstrelRegistryEntry entry) = 0;
  // The parent entry (which the caller releases), or 0.
  virtual OstrelRegistryEntry copyParentEntry(OstrelRegistryEntry entry) = 0;
  virtual void releaseEntry(OstrelRegistryEntry entry) = 0;
};

class OstrelLinkCheckEnvironment {
 public:
  virtual ~OstrelLinkCheckEnvironment() = default;
  // Exactly one seated dock and one docked sensor, or nullopt with an
  // "OstrelLinkCheck" error.
  virtual std::optional<OstrelLinkSnapshot> snapshotWithError(Error* error) = 0;
  // Opens the interface whose identity is `identity`, after a fresh snapshot
  // taken inside this call still shows it; null with an error otherwise.
  virtual std::unique_ptr<OstrelLinkCheckInterface> openDevice(const OstrelLinkInterfaceIdentity& identity,
                                                               Error* error) = 0;
  virtual bool cancelled() = 0;
};

// The identity record of a USB interface entry (vendor 0x0A0A, product 0xF005
// or 0xF006, interface 5) and its parent device, or nullopt. Never releases
// `entry`.
std::optional<OstrelLinkInterfaceIdentity> OstrelResolveLinkInterfaceIdentity(
    OstrelRegistryEntry entry, OstrelLinkRegistryAccess& registry, const OstrelLinkCancellation& cancellation);

}  // namespace ostrel
