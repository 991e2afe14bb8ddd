/*
 * Lists the host's USB devices of one vendor and reports the identity and standard descriptors of
 * each. The walk filters by vendor ID, builds one record per matching device and gathers what the
 * final verdict needs: the count, the set of product IDs and whether each device was fully read. A
 * device that can't be opened or parsed keeps its record with the error and doesn't stop the walk.
 * Only a failed enumeration gives no report at all; an incomplete inspection still returns one,
 * with a different status from a complete one.
 */
#include "receiver/diagnostics/usb_inspection.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "common/unicode_text.h"
#include "platform/usb/link_protocols.h"
#include "protocol/exit_status.h"
#include "protocol/operations.h"
#include "protocol/outcomes.h"
#include "protocol/usb_identity.h"
#include "receiver/diagnostics/usb_descriptor_report.h"

namespace ostrel::receiver {
namespace {

using protocol::ExitStatus;
namespace usb = protocol::usb;

constexpr int kCompleteStatus = protocol::exitCode(ExitStatus::Success);
// The report is printed but does not show exactly the dock and the sensor,
// fully read.
constexpr int kIncompleteStatus = protocol::exitCode(ExitStatus::SetupFailure);
constexpr int kEnumerationStatus = protocol::exitCode(ExitStatus::Failure);
constexpr std::size_t kExpectedDeviceCount = 2;

constexpr const char* kUnknownProductName = "Unknown Quenth device";
constexpr std::string_view kSensorRole = "wireless-image";

// A missing property and one that `jsonUnsigned` turns down both come back as nullopt, so callers
// can't tell them apart.
std::optional<std::uint64_t> unsignedProperty(OstrelUSBHost& host, OstrelRegistryEntry entry, std::string_view name,
                                              std::uint64_t maximum) {
  const std::optional<Json> value = host.property(entry, name);
  return value ? jsonUnsigned(&*value, maximum) : std::nullopt;
}

std::optional<OstrelUSBSpeed> speedProperty(OstrelUSBHost& host, OstrelRegistryEntry entry) {
  // The highest known speed value is passed as the limit because the result is cast straight to
  // the enum.
  const auto value =
      unsignedProperty(host, entry, kUSBPropertySpeed, static_cast<std::uint64_t>(kMaximumUSBSpeedValue));
  if (!value) return std::nullopt;
  return static_cast<OstrelUSBSpeed>(*value);
}

std::string productName(OstrelUSBHost& host, OstrelRegistryEntry entry) {
  const std::optional<Json> value = host.property(entry, kUSBPropertyProductName);
  if (!value || !value->is_string()) return kUnknownProductName;
  // The reference points into `value`, so the name is copied into the returned string before
  // `value` goes away. The UTF-8 check matters because the name comes from the device and ends up
  // in JSON text.
  const std::string& name = value->get_ref<const std::string&>();
  return isValidUTF8(name) ? name : std::string(kUnknownProductName);
}

std::string_view roleOf(std::uint64_t productID) {
  if (productID == usb::kDockProductID) return kDockRole;
  if (productID == usb::kSensorProductID) return kSensorRole;
  return "unknown";
}

// What caused an open error, when the error says: the wrapped error, or the
// system's text for its errno.
std::optional<std::string> failureReason(const Error& error) {
  // The wrapped error wins over the errno text when both are present. With neither, the record
  // simply has no "openFailureReason".
  if (error.underlying) return error.underlying->message;
  if (error.systemErrno != 0) return std::string(std::strerror(error.systemErrno));
  return std::nullopt;
}

void addOpenError(Json& record, const Error& error) {
  record["openError"] = error.message;
  record["openErrorDomain"] = error.domain;
  record["openErrorCode"] = error.code;
  if (auto reason = failureReason(error)) record["openFailureReason"] = std::move(*reason);
}

// One device's record; `fullyRead` says whether it counts towards a complete
// inspection.
Json deviceRecord(OstrelUSBHost& host, OstrelRegistryEntry entry, std::uint64_t productID, bool& fullyRead) {
  const std::optional<OstrelUSBSpeed> speed = speedProperty(host, entry);
  Json record{{"vendorID", hexWord(usb::kVendorID)},
              {"productID", hexWord(static_cast<std::uint16_t>(productID))},
              {"role", roleOf(productID)},
              {"product", productName(host, entry)},
              {"usbSerial", protocol::value::kRedacted}};
  // Set before the first early return, so a device that fails to open or has no configuration
  // descriptor counts as not fully read.
  fullyRead = false;
  Error openError;
  const std::optional<OstrelUSBStandardDescriptors> descriptors = host.readStandardDescriptors(entry, &openError);
  record["opened"] = descriptors.has_value();
  if (!descriptors) {
    addOpenError(record, openError);
    return record;
  }
  if (descriptors->device) {
    // These fields are merged into the top level of the record. When the device descriptor is
    // absent or malformed they are left out, and the configuration is still examined.
    if (auto fields = deviceDescriptorFields(*descriptors->device)) record.update(*fields);
  }
  if (!descriptors->configuration) {
    record["descriptorError"] = descriptors->configurationError.message;
    return record;
  }
  ConfigurationDescriptorReport parsed = parseConfigurationDescriptor(*descriptors->configuration, speed);
  // Must be worked out before the records are moved into the report on the next line. The second
  // test matters when a walk ends exactly at its total but skipped each descriptor, which leaves
  // nothing to show.
  fullyRead = parsed.complete && !parsed.descriptors.empty();
  record["descriptors"] = std::move(parsed.descriptors);
  record["descriptorParseComplete"] = parsed.complete;
  return record;
}

std::string enumerationFailure(const Error& error) {
  // The errno is preferred and the error's own code is the fallback. The cast prints negative
  // codes as their 32-bit pattern, so -1 appears as 0xffffffff.
  const int code = error.systemErrno != 0 ? error.systemErrno : error.code;
  char text[64];
  std::snprintf(text, sizeof text, "Unable to enumerate USB devices (0x%08x).", static_cast<unsigned>(code));
  return text;
}

}  // namespace

DiagnosticOutcome OstrelInspectUSBDevices(OstrelUSBHost& host) {
  Error error;
  const std::unique_ptr<OstrelUSBInterfaceEnumeration> walk = host.enumerateDevices(&error);
  if (!walk) return {kEnumerationStatus, std::nullopt, enumerationFailure(error)};

  Json devices = Json::array();
  std::set<std::uint64_t> productIDs;
  bool everyDeviceRead = true;
  while (const OstrelRegistryEntry next = walk->next()) {
    const ScopedRegistryEntry entry(host, next);
    // An empty optional never equals the vendor ID, so a device whose vendor ID can't be read is
    // passed over like one of another vendor.
    if (unsignedProperty(host, entry.get(), kUSBPropertyVendorID, usb::kMaximumUSBID) != usb::kVendorID) continue;
    // An unreadable product ID becomes 0 so that the device still gets a record and counts towards
    // the total.
    const std::uint64_t productID =
        unsignedProperty(host, entry.get(), kUSBPropertyProductID, usb::kMaximumUSBID).value_or(0);
    bool fullyRead = false;
    devices.push_back(deviceRecord(host, entry.get(), productID, fullyRead));
    everyDeviceRead = everyDeviceRead && fullyRead;
    productIDs.insert(productID);
  }

  // The count and the set are both needed. Two docks give a count of 2 but a set of one ID, while
  // a dock, a sensor and a second sensor give the right set but a count of 3; neither is complete.
  const bool complete = devices.size() == kExpectedDeviceCount && everyDeviceRead &&
                        productIDs == std::set<std::uint64_t>{usb::kDockProductID, usb::kSensorProductID};
  // Braced initialisers are evaluated left to right, so `devices.size()` is taken before the last
  // entry moves `devices` away. Keep "devices" after "deviceCount".
  Json report{{"schemaVersion", 1},
              {"operation", protocol::operation::kUSBInspection},
              {"vendorRequestsSent", false},
              {"deviceCount", devices.size()},
              {"inspectionComplete", complete},
              {"devices", std::move(devices)}};
  return {complete ? kCompleteStatus : kIncompleteStatus, std::move(report), {}};
}

// Gives the same status as a failed enumeration, but with no error code in the message, since no
// call was made that could supply one.
DiagnosticOutcome usbInspectionWithoutHost() {
  return {kEnumerationStatus, std::nullopt, "Unable to enumerate the USB host's devices."};
}

}  // namespace ostrel::receiver
