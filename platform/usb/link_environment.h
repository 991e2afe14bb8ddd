#pragma once

// The link environment over a USB host: exactly one seated dock and one
// docked sensor, and an open that is pinned to the identity a fresh look at
// the bus still shows.

#include <array>
#include <atomic>
#include <memory>
#include <optional>

#include "platform/usb/link_protocols.h"
#include "platform/usb/usb_host.h"

namespace ostrel {

// At most this many USB interfaces are examined by one snapshot.
inline constexpr std::size_t kLinkRegistryServiceBudget = 4096;

// The number of the last SIGINT or SIGTERM the link-check command recorded
// (0 for none). Process-wide because a signal handler sets it; lock-free.
std::atomic<int>& linkCheckSignalNumber();

// Registry reader over a USB host. Holds nothing but the host it reads.
class LKUSBRegistryAccess final : public OstrelLinkRegistryAccess {
 public:
  explicit LKUSBRegistryAccess(OstrelUSBHost& host) : host_(host) {}
  std::optional<OstrelRegistryRecord> recordForEntry(OstrelRegistryEntry entry) override;
  OstrelRegistryEntry copyParentEntry(OstrelRegistryEntry entry) override;
  void releaseEntry(OstrelRegistryEntry entry) override;

 private:
  OstrelUSBHost& host_;
};

class LKUSBEnvironment final : public OstrelLinkCheckEnvironment {
 public:
  // Without a cancellation the environment answers the link-check signal
  // flag (linkCheckSignalNumber()).
  explicit LKUSBEnvironment(std::shared_ptr<OstrelUSBHost> host, OstrelLinkCancellation cancellation = {});
  ~LKUSBEnvironment() override;
  LKUSBEnvironment(const LKUSBEnvironment&) = delete;
  LKUSBEnvironment& operator=(const LKUSBEnvironment&) = delete;

  std::optional<OstrelLinkSnapshot> snapshotWithError(Error* error) override;
  std::unique_ptr<OstrelLinkCheckInterface> openDevice(const OstrelLinkInterfaceIdentity& identity,
                                                       Error* error) override;
  bool cancelled() override;

  // The handles kept from the latest snapshot (0 for none), dock then sensor.
  const std::array<OstrelRegistryEntry, 2>& heldServices() const { return services_; }

 private:
  void releaseServices();

  std::shared_ptr<OstrelUSBHost> host_;
  std::array<OstrelRegistryEntry, 2> services_{0, 0};
  OstrelLinkCancellation cancellation_;
};

}  // namespace ostrel
