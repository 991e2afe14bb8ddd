/*
 * Builds the link environment on a USB host and returns one even when no host could be created. In
 * that case a substitute host takes its place, so the creation error surfaces later, as the
 * underlying cause of failed enumeration, open and descriptor calls.
 */
#include "platform/host/usb_host_factory.h"

#include <utility>

#include "platform/usb/link_environment.h"

namespace ostrel {
namespace {

// Stands in for a USB host that could not be reached, so that the link tools
// see an ordinary enumeration failure rather than a missing environment.
class UnreachableUSBHost final : public OstrelUSBHost {
 public:
  explicit UnreachableUSBHost(Error cause) : cause_(std::move(cause)) {}

  std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateInterfaces(Error* error) override {
    fillUnreachable(error);
    return nullptr;
  }
  std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateDevices(Error* error) override {
    return enumerateInterfaces(error);
  }
  // This host never hands out an entry, so the calls that take one without an error parameter give
  // empty answers, and releasing has nothing to free.
  std::optional<std::uint64_t> registryEntryID(OstrelRegistryEntry) override { return std::nullopt; }
  USBEntryKind entryKind(OstrelRegistryEntry) override { return USBEntryKind::Other; }
  std::optional<Json> property(OstrelRegistryEntry, std::string_view) override { return std::nullopt; }
  OstrelRegistryEntry copyParentEntry(OstrelRegistryEntry) override { return 0; }
  void releaseEntry(OstrelRegistryEntry) override {}
  std::unique_ptr<OstrelLinkCheckInterface> openInterface(OstrelRegistryEntry, Error* error) override {
    fillUnreachable(error);
    return nullptr;
  }
  std::optional<OstrelUSBStandardDescriptors> readStandardDescriptors(OstrelRegistryEntry, Error* error) override {
    fillUnreachable(error);
    return std::nullopt;
  }

 private:
  void fillUnreachable(Error* error) const {
    failWithUnderlying(error, USBHostErrorCode::NotFound, "The USB host could not be reached.", cause_);
  }

  // Kept for the host's whole life, because every failing call reports the same cause again.
  Error cause_;
};

}  // namespace

std::unique_ptr<OstrelLinkCheckEnvironment> OstrelCreateLinkEnvironment(OstrelLinkCancellation cancellation) {
  Error error;
  std::shared_ptr<OstrelUSBHost> host = OstrelCreateUSBHost(&error);
  // The error is moved into the substitute, which owns it from here on; the local one is not read
  // again.
  if (!host) host = std::make_shared<UnreachableUSBHost>(std::move(error));
  return std::make_unique<LKUSBEnvironment>(std::move(host), std::move(cancellation));
}

}  // namespace ostrel
