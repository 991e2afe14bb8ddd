#pragma once

// The receiver's way to the dock and the sensor over the USB host: the link
// environment (one seated dock and one docked sensor), an opened USB interface
// and its bulk pipes, and the registry records and identities they are judged
// by. The Linux backend (sysfs + libusb) and the simulated dock and sensor
// both implement these, so every caller runs the same code against either.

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
#include "platform/usb/usb_host_error.h"
#include "platform/usb/usb_registry.h"

namespace ostrel {

// ---------------------------------------------------------------------------
// Errors of the link environment: domain "OstrelLinkCheck", one code, the
// label as the message (the link tools report that text as their failure
// label).

inline constexpr std::string_view kLinkCheckErrorDomain = "OstrelLinkCheck";

enum class LinkCheckErrorCode : int {
  EnvironmentRefused = 1,  // the label says which rule refused the bus
};

template <>
struct ErrorDomainOf<LinkCheckErrorCode> {
  static constexpr std::string_view name = kLinkCheckErrorDomain;
};

inline constexpr std::string_view kLinkRegistryEnumerationFailed = "registry_enumeration_failed";
inline constexpr std::string_view kLinkRegistryBudgetExceeded = "registry_budget_exceeded";
inline constexpr std::string_view kLinkIdentityMappingFailed = "interface_device_identity_mapping_failed";
inline constexpr std::string_view kLinkUniqueSeatedPairRequired = "unique_seated_pair_required";
inline constexpr std::string_view kLinkIdentityChangedOrCancelled = "device_identity_changed_or_cancelled";

// Fills `error` with (EnvironmentRefused, label) and returns false.
bool failLinkCheck(Error* error, std::string_view label);

// What one transfer came to, for telemetry and read loops.
enum class LinkTransferOutcome {
  Success,
  Timeout,                 // failed by time-out, no bytes moved
  TimeoutWithPartialData,  // failed by time-out after some bytes moved
  IOError,
  Stall,
  NoDevice,
  OtherFailure,  // any other error, or a failure without an error
};

// Classifies a finished transfer from its result, byte count and error.
[[nodiscard]] LinkTransferOutcome classifyLinkTransfer(bool succeeded, std::size_t bytesTransferred,
                                                       const Error& error);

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
  [[nodiscard]] virtual std::uint8_t endpointAddress() const = 0;
  [[nodiscard]] bool isInput() const { return (endpointAddress() & 0x80u) != 0; }

  // One synchronous bulk transfer. On an OUT pipe writes the whole of `data`;
  // on an IN pipe reads up to data.size() bytes into it. `bytesTransferred`
  // (may be null) always receives the byte count, also on failure: a
  // time-out that carried bytes fails with USBHostErrorCode::Timeout and
  // still reports those bytes. The time-out is in seconds, finite and > 0.
  // May run on another thread than the other pipes of the same interface.
  [[nodiscard]] virtual bool sendIORequestWithData(std::span<std::uint8_t> data, std::size_t* bytesTransferred,
                                                   double completionTimeoutSeconds, Error* error) = 0;

  // A reader that keeps reading this IN pipe on a thread of its own says so
  // before that thread starts, and again once its last read has returned. A
  // simulated device on virtual time then holds its clock until the reader
  // has taken what is due and waits in its next read, instead of running past
  // bytes the reader has yet to take. A real pipe has nothing to do.
  virtual void continuousReaderBegins() {}
  virtual void continuousReaderEnded() {}
};

// An opened USB interface (interface 5 of the dock or the sensor), claimed by
// this process until destroy() or destruction.
class OstrelLinkCheckInterface {
 public:
  virtual ~OstrelLinkCheckInterface() = default;

  [[nodiscard]] virtual bool selectAlternateSetting(std::uint8_t alternateSetting, Error* error) = 0;

  // A pipe on a bulk endpoint of the current alternate setting; null with
  // NotFound when the setting has no such bulk endpoint. Pipes stay usable
  // until the interface is destroyed; after that their transfers fail with
  // NotOpen.
  [[nodiscard]] virtual std::shared_ptr<OstrelLinkCheckPipe> copyPipeWithAddress(std::uint8_t endpointAddress,
                                                                                 Error* error) = 0;

  // A zero-filled buffer of `capacity` bytes (1..kMaximumLinkIODataCapacity).
  [[nodiscard]] virtual std::optional<OstrelLinkIOData> ioDataWithCapacity(std::size_t capacity, Error* error);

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
[[nodiscard]] std::optional<std::uint64_t> positiveRegistryNumber(const Json* value);

// Length of a USB serial in UTF-16 code units, or nullopt when it is not
// valid UTF-8. A usable serial has 1 to 128.
[[nodiscard]] std::optional<std::size_t> usbSerialLength(std::string_view serial);
inline constexpr std::size_t kMaximumUSBSerialLength = 128;

// The identity of one link interface. Equal when all four entries are equal.
struct OstrelLinkInterfaceIdentity {
  std::uint32_t productID = 0;              // 0xF005 dock, 0xF006 docked sensor
  std::uint64_t registryEntryID = 0;        // the USB interface's entry
  std::uint64_t deviceRegistryEntryID = 0;  // the USB device owning it
  std::string usbSerial;                    // 1..128 characters

  bool operator==(const OstrelLinkInterfaceIdentity&) const = default;

  // {"deviceRegistryEntryID", "productID", "registryEntryID", "usbSerial"}.
  [[nodiscard]] Json toJSON() const;
};

// Index 0 the dock, index 1 the docked sensor.
using OstrelLinkSnapshot = std::array<OstrelLinkInterfaceIdentity, 2>;
inline constexpr std::size_t kLinkDockIndex = 0;
inline constexpr std::size_t kLinkSensorIndex = 1;

// Entry 0 is a dock, entry 1 a sensor, both registry identifiers non-zero and
// different, both serials of 1..128 characters.
[[nodiscard]] bool isValidLinkSnapshotPair(const OstrelLinkSnapshot& snapshot);

// Answers whether the running command has been asked to stop. Empty for none.
using OstrelLinkCancellation = std::function<bool()>;

// ---------------------------------------------------------------------------
// The four interfaces.

class OstrelLinkRegistryAccess {
 public:
  virtual ~OstrelLinkRegistryAccess() = default;
  // The registry record of `entry`, or nullopt.
  [[nodiscard]] virtual std::optional<OstrelRegistryRecord> recordForEntry(OstrelRegistryEntry entry) = 0;
  // The parent entry (which the caller releases), or 0.
  [[nodiscard]] virtual OstrelRegistryEntry copyParentEntry(OstrelRegistryEntry entry) = 0;
  virtual void releaseEntry(OstrelRegistryEntry entry) = 0;
};

class OstrelLinkCheckEnvironment {
 public:
  virtual ~OstrelLinkCheckEnvironment() = default;
  // Exactly one seated dock and one docked sensor, or nullopt with an
  // "OstrelLinkCheck" error.
  [[nodiscard]] virtual std::optional<OstrelLinkSnapshot> snapshotWithError(Error* error) = 0;
  // Opens the interface whose identity is `identity`, after a fresh snapshot
  // taken inside this call still shows it; null with an error otherwise.
  [[nodiscard]] virtual std::unique_ptr<OstrelLinkCheckInterface> openDevice(
      const OstrelLinkInterfaceIdentity& identity, Error* error) = 0;
  [[nodiscard]] virtual bool cancelled() = 0;
};

// The identity record of a USB interface entry (vendor 0x0A0A, product 0xF005
// or 0xF006, interface 5) and its parent device, or nullopt. Never releases
// `entry`.
[[nodiscard]] std::optional<OstrelLinkInterfaceIdentity> OstrelResolveLinkInterfaceIdentity(
    OstrelRegistryEntry entry, OstrelLinkRegistryAccess& registry, const OstrelLinkCancellation& cancellation);

}  // namespace ostrel
