/*
 * Presents a bus port as a USB host. An enumeration takes one registry snapshot and hands out its
 * entries as numbered handles, which the host maps back to copied entries for later property,
 * parent, open and descriptor calls. Opening an interface yields a bus handle, and the pipes made
 * from it send their transfers to the port under that handle. An interface and its pipes share one
 * flag, so destroying the interface also stops its pipes. A mutex guards the handle map and the
 * latest listing, and is not held during calls to the bus.
 */
#include "platform/simulator/simulated_usb_host.h"

#include <map>
#include <mutex>

namespace ostrel::sim {

namespace {

// A pipe can outlive the interface it came from. It holds the port and the shared flag itself, so
// a late request is refused instead of going out on a closed bus handle.
class SimulatedPipe final : public OstrelLinkCheckPipe {
 public:
  SimulatedPipe(std::shared_ptr<SimulatedBusPort> port, std::shared_ptr<const bool> destroyed, std::uint64_t handle,
                std::uint8_t endpoint)
      : port_(std::move(port)), destroyed_(std::move(destroyed)), handle_(handle), endpoint_(endpoint) {}

  std::uint8_t endpointAddress() const override { return endpoint_; }

  bool sendIORequestWithData(std::span<std::uint8_t> data, std::size_t* bytesTransferred,
                             double completionTimeoutSeconds, Error* error) override {
    clearError(error);
    // Zeroed before the flag is checked, so a refused request reports 0 bytes and not whatever the
    // caller's variable held.
    if (bytesTransferred != nullptr) *bytesTransferred = 0;
    if (*destroyed_) return failUSBHost(error, USBHostErrorCode::NotOpen);
    SimTransferResult result = port_->transfer(handle_, endpoint_, data, completionTimeoutSeconds);
    // Stored before success is looked at, so a transfer that fails partway still reports its byte
    // count beside the error.
    if (bytesTransferred != nullptr) *bytesTransferred = result.bytesTransferred;
    if (!result.succeeded && error != nullptr) *error = result.error;
    return result.succeeded;
  }

  void continuousReaderBegins() override { port_->noteContinuousReader(handle_, endpoint_, true); }
  void continuousReaderEnded() override { port_->noteContinuousReader(handle_, endpoint_, false); }

 private:
  std::shared_ptr<SimulatedBusPort> port_;
  std::shared_ptr<const bool> destroyed_;
  std::uint64_t handle_;
  std::uint8_t endpoint_;
};

class SimulatedInterface final : public OstrelLinkCheckInterface {
 public:
  SimulatedInterface(std::shared_ptr<SimulatedBusPort> port, std::uint64_t handle)
      : port_(std::move(port)), handle_(handle), destroyed_(std::make_shared<bool>(false)) {}
  ~SimulatedInterface() override { destroy(); }

  bool selectAlternateSetting(std::uint8_t alternateSetting, Error* error) override {
    if (*destroyed_) return failUSBHost(error, USBHostErrorCode::NotOpen);
    return port_->selectAlternateSetting(handle_, alternateSetting, error);
  }

  std::shared_ptr<OstrelLinkCheckPipe> copyPipeWithAddress(std::uint8_t endpointAddress, Error* error) override {
    if (*destroyed_) {
      failUSBHost(error, USBHostErrorCode::NotOpen);
      return nullptr;
    }
    if (!port_->hasEndpoint(handle_, endpointAddress, error)) return nullptr;
    // The pipe gets the same flag object, not a copy of its value; that is how a later destroy()
    // reaches pipes already handed out.
    return std::make_shared<SimulatedPipe>(port_, destroyed_, handle_, endpointAddress);
  }

  // An explicit call followed by the destructor closes the bus handle once, because the second run
  // finds the flag set and returns.
  void destroy() override {
    if (*destroyed_) return;
    *destroyed_ = true;
    port_->closeInterface(handle_);
  }

 private:
  std::shared_ptr<SimulatedBusPort> port_;
  std::uint64_t handle_;
  std::shared_ptr<bool> destroyed_;
};

// A walk over the listed entries of one kind (interfaces or devices).
class SimulatedEnumeration final : public OstrelUSBInterfaceEnumeration {
 public:
  // The issue callback points back into the host that made this enumeration, so next() must not be
  // called once that host is gone.
  SimulatedEnumeration(std::function<OstrelRegistryEntry(const SimRegistryEntry&)> issue,
                       std::shared_ptr<SimulatedBusPort> port, SimRegistryListing listing, USBEntryKind kind)
      : issue_(std::move(issue)), port_(std::move(port)), listing_(std::move(listing)), kind_(kind) {}

  // Entries of the other kind are stepped over for good. With a listing of device, interface,
  // interface and kind Interface, the first call skips index 0 and issues index 1, the second
  // issues index 2, and the third returns 0 for the end.
  OstrelRegistryEntry next() override {
    while (position_ < listing_.entries.size()) {
      const SimRegistryEntry& entry = listing_.entries[position_++];
      if (entry.kind == kind_) return issue_(entry);
    }
    return 0;
  }

  // Compares the bus's present generation with the one stored in the snapshot. A bus that cannot
  // answer counts as no longer valid.
  bool stillValid() override {
    std::optional<std::uint64_t> generation = port_->registryGeneration(nullptr);
    return generation && *generation == listing_.generation;
  }

 private:
  std::function<OstrelRegistryEntry(const SimRegistryEntry&)> issue_;
  std::shared_ptr<SimulatedBusPort> port_;
  SimRegistryListing listing_;
  USBEntryKind kind_;
  std::size_t position_ = 0;
};

class SimulatedUSBHost final : public OstrelUSBHost {
 public:
  explicit SimulatedUSBHost(std::shared_ptr<SimulatedBusPort> port) : port_(std::move(port)) {}

  std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateInterfaces(Error* error) override {
    return enumerate(USBEntryKind::Interface, error);
  }

  std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateDevices(Error* error) override {
    return enumerate(USBEntryKind::Device, error);
  }

  std::optional<std::uint64_t> registryEntryID(OstrelRegistryEntry entry) override {
    std::lock_guard lock(mutex_);
    const SimRegistryEntry* found = lookup(entry);
    // An ID of 0 in the listing means the entry has none, so it is reported like an unknown
    // handle.
    if (found == nullptr || found->registryEntryID == 0) return std::nullopt;
    return found->registryEntryID;
  }

  USBEntryKind entryKind(OstrelRegistryEntry entry) override {
    std::lock_guard lock(mutex_);
    const SimRegistryEntry* found = lookup(entry);
    return found == nullptr ? USBEntryKind::Other : found->kind;
  }

  std::optional<Json> property(OstrelRegistryEntry entry, std::string_view name) override {
    std::lock_guard lock(mutex_);
    const SimRegistryEntry* found = lookup(entry);
    if (found == nullptr) return std::nullopt;
    auto value = found->properties.find(std::string(name));
    if (value == found->properties.end()) return std::nullopt;
    // Returned as a copy made under the lock, since releaseEntry() may erase the stored entry as
    // soon as the lock is dropped.
    return *value;
  }

  // Searches the most recent listing, which holds entries of both kinds, so an interface's device
  // is found even after enumerateInterfaces(). A parent ID of 7 matches the entry whose own ID is
  // 7. The result is a new handle that needs its own releaseEntry().
  OstrelRegistryEntry copyParentEntry(OstrelRegistryEntry entry) override {
    std::lock_guard lock(mutex_);
    const SimRegistryEntry* found = lookup(entry);
    if (found == nullptr || found->parentRegistryEntryID == 0) return 0;
    // The parent as the registry holds it when the child was listed.
    for (const SimRegistryEntry& candidate : lastListing_.entries) {
      if (candidate.registryEntryID == found->parentRegistryEntryID) return issueLocked(candidate);
    }
    return 0;
  }

  void releaseEntry(OstrelRegistryEntry entry) override {
    std::lock_guard lock(mutex_);
    // Erasing an unknown or already released handle does nothing.
    issued_.erase(entry);
  }

  std::unique_ptr<OstrelLinkCheckInterface> openInterface(OstrelRegistryEntry entry, Error* error) override {
    std::uint64_t id = 0;
    {
      // The lock covers just the lookup. The ID is copied out so that a slow open on the bus does
      // not block other calls on the host.
      std::lock_guard lock(mutex_);
      const SimRegistryEntry* found = lookup(entry);
      if (found == nullptr || found->kind != USBEntryKind::Interface) {
        failUSBHost(error, USBHostErrorCode::NotFound, "The registry handle is not an interface entry.");
        return nullptr;
      }
      id = found->registryEntryID;
    }
    std::optional<std::uint64_t> handle = port_->openInterface(id, error);
    if (!handle) return nullptr;
    return std::make_unique<SimulatedInterface>(port_, *handle);
  }

  std::optional<OstrelUSBStandardDescriptors> readStandardDescriptors(OstrelRegistryEntry entry,
                                                                      Error* error) override {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      const SimRegistryEntry* found = lookup(entry);
      if (found == nullptr || found->kind != USBEntryKind::Device) {
        failUSBHost(error, USBHostErrorCode::NotFound, "The registry handle is not a device entry.");
        return std::nullopt;
      }
      id = found->registryEntryID;
    }
    return port_->readStandardDescriptors(id, error);
  }

 private:
  std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerate(USBEntryKind kind, Error* error) {
    std::optional<SimRegistryListing> listing = port_->listRegistry(error);
    if (!listing) return nullptr;
    {
      std::lock_guard lock(mutex_);
      // Copied here before the listing is moved into the enumeration below; copyParentEntry()
      // needs it after the enumeration has been dropped.
      lastListing_ = *listing;
    }
    return std::make_unique<SimulatedEnumeration>([this](const SimRegistryEntry& entry) { return issue(entry); }, port_,
                                                  std::move(*listing), kind);
  }

  OstrelRegistryEntry issue(const SimRegistryEntry& entry) {
    std::lock_guard lock(mutex_);
    return issueLocked(entry);
  }
  // The caller must hold mutex_. copyParentEntry() already does and std::mutex is not recursive,
  // so it calls this and not issue(). Issuing the same entry twice gives two independent handles.
  OstrelRegistryEntry issueLocked(const SimRegistryEntry& entry) {
    OstrelRegistryEntry handle = nextEntry_++;
    // Handle 0 is skipped when the counter wraps, because next() and copyParentEntry() return 0
    // for "no entry".
    if (nextEntry_ == 0) nextEntry_ = 1;
    issued_[handle] = entry;
    return handle;
  }
  // Call with mutex_ held and use the pointer only while holding it. Adding to a std::map leaves
  // the pointer valid, but releaseEntry() on the same handle does not.
  const SimRegistryEntry* lookup(OstrelRegistryEntry entry) const {
    auto found = issued_.find(entry);
    return found == issued_.end() ? nullptr : &found->second;
  }

  std::shared_ptr<SimulatedBusPort> port_;
  std::mutex mutex_;
  std::map<OstrelRegistryEntry, SimRegistryEntry> issued_;
  SimRegistryListing lastListing_;
  OstrelRegistryEntry nextEntry_ = 1;
};

}  // namespace

std::unique_ptr<OstrelUSBHost> makeSimulatedUSBHost(std::shared_ptr<SimulatedBusPort> port) {
  return std::make_unique<SimulatedUSBHost>(std::move(port));
}

std::unique_ptr<OstrelUSBHost> makeSimulatedUSBHost(SimulatedBusPort& bus) {
  // The empty deleter keeps the shared pointer from deleting a bus that belongs to the caller.
  return makeSimulatedUSBHost(std::shared_ptr<SimulatedBusPort>(&bus, [](SimulatedBusPort*) {}));
}

}  // namespace ostrel::sim
