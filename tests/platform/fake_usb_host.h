#pragma once

// A small in-memory USB registry for the link environment's tests: devices
// with one interface each, handles that are counted, re-plugging under new
// identifiers, and a walk that can be disturbed or refused.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/usb_host.h"

namespace ostrel::testing {

struct FakeEntry {
  std::uint64_t registryEntryID = 0;
  USBEntryKind kind = USBEntryKind::Other;
  Json properties = Json::object();
  std::shared_ptr<FakeEntry> parent;
};

// What openInterface() returned, so tests can see which entry was opened.
class FakeOpenedInterface final : public OstrelLinkCheckInterface {
 public:
  explicit FakeOpenedInterface(std::uint64_t entryID) : openedEntryID(entryID) {}
  bool selectAlternateSetting(std::uint8_t, Error*) override { return true; }
  std::shared_ptr<OstrelLinkCheckPipe> copyPipeWithAddress(std::uint8_t, Error* error) override {
    failUSBHost(error, USBHostErrorCode::NotFound);
    return nullptr;
  }
  void destroy() override {}
  std::uint64_t openedEntryID;
};

class FakeUSBHost final : public OstrelUSBHost {
 public:
  // The bus: every interface entry, in listing order.
  std::vector<std::shared_ptr<FakeEntry>> interfaces;
  bool enumerationFails = false;
  bool disturbWalk = false;  // the registry changes while a walk runs
  bool openFails = false;
  std::map<OstrelRegistryEntry, std::shared_ptr<FakeEntry>> handles;  // held by callers

  // Attaches a device (vendor 0x0A0A) with interface 5; returns the interface.
  std::shared_ptr<FakeEntry> attach(std::uint32_t productID, const std::string& serial, std::uint64_t interfaceID,
                                    std::uint64_t deviceID) {
    auto device = std::make_shared<FakeEntry>();
    device->registryEntryID = deviceID;
    device->kind = USBEntryKind::Device;
    device->properties = Json{{"idVendor", 0x0A0Au}, {"idProduct", productID}, {"USB Serial Number", serial}};
    auto usbInterface = std::make_shared<FakeEntry>();
    usbInterface->registryEntryID = interfaceID;
    usbInterface->kind = USBEntryKind::Interface;
    usbInterface->properties =
        Json{{"idVendor", 0x0A0Au}, {"idProduct", productID}, {"bInterfaceNumber", 5u}, {"USB Serial Number", serial}};
    usbInterface->parent = device;
    interfaces.push_back(usbInterface);
    return usbInterface;
  }

  // Some other USB interface on the bus.
  void attachUnrelated(std::uint64_t interfaceID) {
    auto usbInterface = std::make_shared<FakeEntry>();
    usbInterface->registryEntryID = interfaceID;
    usbInterface->kind = USBEntryKind::Interface;
    usbInterface->properties = Json{{"idVendor", 0x1D6Bu}, {"idProduct", 2u}, {"bInterfaceNumber", 0u}};
    interfaces.push_back(usbInterface);
  }

  // Unplugs the interface at `index` and plugs the same device in again under
  // new identifiers.
  void replug(std::size_t index, std::uint64_t interfaceID, std::uint64_t deviceID) {
    auto device = std::make_shared<FakeEntry>(*interfaces[index]->parent);
    device->registryEntryID = deviceID;
    auto usbInterface = std::make_shared<FakeEntry>(*interfaces[index]);
    usbInterface->registryEntryID = interfaceID;
    usbInterface->parent = device;
    interfaces[index] = usbInterface;
  }

  std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateInterfaces(Error* error) override {
    if (enumerationFails) {
      failUSBHost(error, USBHostErrorCode::IOError);
      return nullptr;
    }
    return std::make_unique<Enumeration>(*this);
  }
  // The link environment walks interfaces only.
  std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateDevices(Error* error) override {
    failUSBHost(error, USBHostErrorCode::NotFound);
    return nullptr;
  }

  std::optional<std::uint64_t> registryEntryID(OstrelRegistryEntry entry) override {
    const auto found = handles.find(entry);
    if (found == handles.end()) return std::nullopt;
    return found->second->registryEntryID;
  }
  USBEntryKind entryKind(OstrelRegistryEntry entry) override {
    const auto found = handles.find(entry);
    return found == handles.end() ? USBEntryKind::Other : found->second->kind;
  }
  std::optional<Json> property(OstrelRegistryEntry entry, std::string_view name) override {
    const auto found = handles.find(entry);
    if (found == handles.end()) return std::nullopt;
    const Json* value = jsonMember(found->second->properties, name);
    if (value == nullptr) return std::nullopt;
    return *value;
  }
  OstrelRegistryEntry copyParentEntry(OstrelRegistryEntry entry) override {
    const auto found = handles.find(entry);
    if (found == handles.end() || !found->second->parent) return 0;
    return adopt(found->second->parent);
  }
  void releaseEntry(OstrelRegistryEntry entry) override {
    if (entry == 0) return;
    if (handles.erase(entry) == 0) ++badReleases;
  }
  std::unique_ptr<OstrelLinkCheckInterface> openInterface(OstrelRegistryEntry entry, Error* error) override {
    const auto found = handles.find(entry);
    if (openFails || found == handles.end()) {
      failUSBHost(error, USBHostErrorCode::AccessDenied);
      return nullptr;
    }
    return std::make_unique<FakeOpenedInterface>(found->second->registryEntryID);
  }
  std::optional<OstrelUSBStandardDescriptors> readStandardDescriptors(OstrelRegistryEntry, Error* error) override {
    failUSBHost(error, USBHostErrorCode::NotFound);
    return std::nullopt;
  }

  // Registry entry identifiers of the entries callers hold.
  std::vector<std::uint64_t> heldIDs() const {
    std::vector<std::uint64_t> ids;
    for (const auto& [handle, entry] : handles) ids.push_back(entry->registryEntryID);
    return ids;
  }

  int badReleases = 0;  // releases of handles not held (double releases)

 private:
  class Enumeration final : public OstrelUSBInterfaceEnumeration {
   public:
    explicit Enumeration(FakeUSBHost& host) : host_(host), listing_(host.interfaces) {}
    OstrelRegistryEntry next() override {
      if (position_ >= listing_.size()) return 0;
      return host_.adopt(listing_[position_++]);
    }
    bool stillValid() override { return !host_.disturbWalk && listing_ == host_.interfaces; }

   private:
    FakeUSBHost& host_;
    std::vector<std::shared_ptr<FakeEntry>> listing_;
    std::size_t position_ = 0;
  };

  OstrelRegistryEntry adopt(std::shared_ptr<FakeEntry> entry) {
    const OstrelRegistryEntry handle = nextHandle_++;
    handles.emplace(handle, std::move(entry));
    return handle;
  }

  OstrelRegistryEntry nextHandle_ = 1;
};

}  // namespace ostrel::testing
