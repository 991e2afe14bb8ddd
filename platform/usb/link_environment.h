#pragma once

// The link environment over a USB host: exactly one seated dock and one
// docked sensor, and an open that is pinned to the identity a fresh look at
// the bus still shows.

#include <array>
#include <memory>
#include <optional>

#include "platform/usb/link_protocols.h"
#include "platform/usb/usb_host.h"
#include "platform/usb/usb_registry.h"

namespace ostrel {

// Registry records over a USB registry. Holds nothing but the registry it
// reads.
class LKUSBRegistryAccess final : public OstrelLinkRegistryAccess {
 public:
  explicit LKUSBRegistryAccess(OstrelUSBRegistry& registry) : registry_(registry) {}
  [[nodiscard]] std::optional<OstrelRegistryRecord> recordForEntry(OstrelRegistryEntry entry) override;
  [[nodiscard]] OstrelRegistryEntry copyParentEntry(OstrelRegistryEntry entry) override;
  void releaseEntry(OstrelRegistryEntry entry) override;

 private:
  OstrelUSBRegistry& registry_;
};

class LKUSBEnvironment final : public OstrelLinkCheckEnvironment {
 public:
  // Without a cancellation the environment is never cancelled.
  explicit LKUSBEnvironment(std::shared_ptr<OstrelUSBHost> host, OstrelLinkCancellation cancellation = {});
  ~LKUSBEnvironment() override;
  LKUSBEnvironment(const LKUSBEnvironment&) = delete;
  LKUSBEnvironment& operator=(const LKUSBEnvironment&) = delete;

  [[nodiscard]] std::optional<OstrelLinkSnapshot> snapshotWithError(Error* error) override;
  [[nodiscard]] std::unique_ptr<OstrelLinkCheckInterface> openDevice(const OstrelLinkInterfaceIdentity& identity,
                                                                     Error* error) override;
  [[nodiscard]] bool cancelled() override;

  // The handles kept from the latest snapshot (0 for none), dock then sensor.
  const std::array<OstrelRegistryEntry, 2>& heldServices() const { return services_; }

 private:
  void releaseServices();

  std::shared_ptr<OstrelUSBHost> host_;
  std::array<OstrelRegistryEntry, 2> services_{0, 0};
  OstrelLinkCancellation cancellation_;
};

}  // namespace ostrel
