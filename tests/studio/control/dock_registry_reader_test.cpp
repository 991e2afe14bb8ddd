// The dock monitor's registry reading: a fake sysfs tree walked by the sysfs
// registry (devices leaving, arriving and re-attached in the middle of the
// walk), and a small in-memory registry for the limits and for properties of
// the wrong type.

#include "common/json.h"
#include "studio/dock/dock_registry_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/usb/sysfs_usb_registry.h"
#include "tests/platform/fake_sysfs.h"

namespace ostrel::studio::testing {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::FakeSysfs;
using ostrel::testing::inodeOf;
using Records = std::vector<OstrelDockUSBRecord>;

constexpr std::uint16_t kVendor = 0x0A0A;
constexpr std::uint16_t kDock = 0xF005;
constexpr std::uint16_t kSensor = 0xF006;

// The sysfs registry with something done to the tree just before the n-th
// property read of a walk.
class DisturbedRegistry final : public OstrelUSBRegistry {
 public:
  // Keeps a reference to the inner registry, which must outlive it. Entries are handed out and
  // released by the inner one, so leaks are checked there.
  DisturbedRegistry(OstrelUSBRegistry& inner, int beforePropertyRead, std::function<void()> disturbance)
      : inner_(inner), countdown_(beforePropertyRead), disturbance_(std::move(disturbance)) {}

  std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateInterfaces(Error* error) override {
    return inner_.enumerateInterfaces(error);
  }
  std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateDevices(Error* error) override {
    return inner_.enumerateDevices(error);
  }
  std::optional<std::uint64_t> registryEntryID(OstrelRegistryEntry entry) override {
    return inner_.registryEntryID(entry);
  }
  USBEntryKind entryKind(OstrelRegistryEntry entry) override { return inner_.entryKind(entry); }
  std::optional<Json> property(OstrelRegistryEntry entry, std::string_view name) override {
    // The disturbance runs before the read is passed on, so that read already meets the changed
    // tree. The count goes on below zero, so it fires once: with 4, the dock's three reads pass
    // untouched and the tree changes just before the sensor's vendor is read.
    if (--countdown_ == 0) disturbance_();
    return inner_.property(entry, name);
  }
  OstrelRegistryEntry copyParentEntry(OstrelRegistryEntry entry) override { return inner_.copyParentEntry(entry); }
  void releaseEntry(OstrelRegistryEntry entry) override { inner_.releaseEntry(entry); }

 private:
  OstrelUSBRegistry& inner_;
  int countdown_;
  std::function<void()> disturbance_;
};

class DockRegistrySysfsTest : public ::testing::Test {
 protected:
  // Takes the identifiers from the device folders as they are at the call, so the devices must be
  // attached first.
  Records seatedPair() const {
    return {{kVendor, kDock, inodeOf(sysfs_.device("1-1")), "DOCK-01"},
            {kVendor, kSensor, inodeOf(sysfs_.device("1-2")), "SENSOR-01"}};
  }

  FakeSysfs sysfs_;
  // Built from the fake tree's bus folder, so the tree has to be declared before it.
  SysfsUSBRegistry registry_{sysfs_.bus()};
};

TEST_F(DockRegistrySysfsTest, ReadsTheDevicesWithTheirFolderIdentifiersAndSerials) {
  sysfs_.attachDockAndSensor();
  sysfs_.attachDevice("1-3", "f007", "OTHER", 4);  // same vendor, another product
  EXPECT_EQ(readDockRegistry(registry_), seatedPair());
  // The product that was left out was also opened during the walk; its entry must be released like
  // those of the two matches.
  EXPECT_EQ(registry_.heldEntryCount(), 0u);

  // A device without a serial file has no serial.
  sysfs_.attachDevice("1-4", "f006", "", 5);
  const DockRegistryReading reading = readDockRegistry(registry_);
  ASSERT_TRUE(reading);
  // Dock, first sensor and the new one; the other product is still attached and still not counted.
  ASSERT_EQ(reading->size(), 3u);
  // Relies on the walk giving 1-4 after 1-1 and 1-2.
  EXPECT_EQ(reading->back().registryEntryID(), inodeOf(sysfs_.device("1-4")));
  EXPECT_EQ(reading->back().USBSerial(), std::nullopt);
}

TEST_F(DockRegistrySysfsTest, AMissingRegistryFolderIsAnEmptyBus) {
  SysfsUSBRegistry absent(sysfs_.root() / "no-such-folder");
  // The expected value is a usable reading with no records, which differs from the absent value of
  // a failed one.
  EXPECT_EQ(readDockRegistry(absent), Records{});
}

TEST_F(DockRegistrySysfsTest, AWalkDisturbedByADeviceLeavingOrArrivingIsUnusable) {
  // Property reads go vendor, product and serial for each of the dock and the
  // sensor: read 1 is the dock's vendor, read 4 the sensor's.
  const struct {
    const char* name;
    // Counts from 1 over the property reads of the whole walk, not per device.
    int beforePropertyRead;
    std::function<void(FakeSysfs&)> disturbance;
  } cases[] = {
      {"the sensor leaves before its folder is opened", 1,
       [](FakeSysfs& tree) {
         fs::remove(tree.bus() / "1-2");
         fs::remove_all(tree.device("1-2"));
       }},
      {"the sensor leaves while its properties are read", 4,
       [](FakeSysfs& tree) {
         fs::remove(tree.bus() / "1-2");
         fs::remove_all(tree.device("1-2"));
       }},
      {"the sensor is re-attached under the same name", 1,
       [](FakeSysfs& tree) { tree.reattach("1-2", "f006", "SENSOR-01", 3); }},
      {"a second dock arrives after the walk has passed its place", 4,
       [](FakeSysfs& tree) { tree.attachDevice("1-0", "f005", "DOCK-02", 6); }},
      {"another device arrives", 1, [](FakeSysfs& tree) { tree.attachDevice("1-9", "f007", "OTHER", 7); }},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    // A new tree for each case, because the disturbance leaves it changed.
    FakeSysfs tree;
    tree.attachDockAndSensor();
    SysfsUSBRegistry sysfsRegistry(tree.bus());
    DisturbedRegistry disturbed(sysfsRegistry, item.beforePropertyRead, [&] { item.disturbance(tree); });
    // The reading is refused as a whole, with no partial list. This holds even for an arriving
    // device of another product, and for a sensor that returns with the same name, product and
    // serial.
    EXPECT_EQ(readDockRegistry(disturbed), std::nullopt);
    // Giving up halfway must still release the entries that were already open.
    EXPECT_EQ(sysfsRegistry.heldEntryCount(), 0u);
    // The next, quiet walk reads the bus as it now is.
    EXPECT_TRUE(readDockRegistry(sysfsRegistry).has_value());
  }
}

// A registry of device entries held in memory.
class MemoryRegistry final : public OstrelUSBRegistry {
 public:
  struct Device {
    // Absent stands for an identifier that cannot be read, which is a different case from one that
    // reads as 0.
    std::optional<std::uint64_t> registryEntryID;
    Json properties;
  };
  std::vector<Device> devices;
  // Makes starting a walk fail while the registry object itself stays reachable.
  bool refuseWalks = false;
  // Entries handed out and not yet released; it has to be back at 0 once a reading is over.
  int held = 0;

  // Vendor, product and serial are raw JSON so that a case can pass a string, a boolean or a
  // number out of range.
  void add(std::uint64_t id, Json vendor, Json product, Json serial = "S") {
    devices.push_back({id, Json{{"idVendor", vendor}, {"idProduct", product}, {"USB Serial Number", serial}}});
  }

  std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateInterfaces(Error* error) override {
    return enumerateDevices(error);
  }
  std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateDevices(Error* error) override {
    if (refuseWalks) {
      // A refused walk reports through the error and a null result, unlike an empty registry,
      // which gives a walk that ends at once.
      failUSBHost(error, USBHostErrorCode::IOError, "refused");
      return nullptr;
    }
    return std::make_unique<Walk>(*this);
  }
  std::optional<std::uint64_t> registryEntryID(OstrelRegistryEntry entry) override {
    // A handle is the device's position plus one, so handle 1 is devices[0] and 0 stays free to
    // mean "no entry". Passing 0 here would index out of range.
    return devices[entry - 1].registryEntryID;
  }
  USBEntryKind entryKind(OstrelRegistryEntry) override { return USBEntryKind::Device; }
  std::optional<Json> property(OstrelRegistryEntry entry, std::string_view name) override {
    const Json& properties = devices[entry - 1].properties;
    const auto found = properties.find(std::string(name));
    // A missing property is an absent value, not a JSON null.
    if (found == properties.end()) return std::nullopt;
    return *found;
  }
  OstrelRegistryEntry copyParentEntry(OstrelRegistryEntry) override { return 0; }
  void releaseEntry(OstrelRegistryEntry entry) override {
    // Releasing 0 is allowed and does not upset the count.
    if (entry != 0) --held;
  }

 private:
  class Walk final : public OstrelUSBInterfaceEnumeration {
   public:
    explicit Walk(MemoryRegistry& registry) : registry_(registry) {}
    OstrelRegistryEntry next() override {
      // Returning 0 ends the walk and hands out nothing, so there is nothing to release for it.
      if (position_ == registry_.devices.size()) return 0;
      ++registry_.held;
      // Incremented before it is returned, which gives the handles 1, 2, 3 and so on.
      return static_cast<OstrelRegistryEntry>(++position_);
    }
    // The bus does not change during these walks, so an unusable reading in the cases below comes
    // from the entries, the limits or a refused walk.
    bool stillValid() override { return true; }

   private:
    MemoryRegistry& registry_;
    std::size_t position_ = 0;
  };
};

TEST(DockRegistryMemory, PropertiesOfTheWrongTypeAndTheWalkLimits) {
  const struct {
    const char* name;
    std::function<void(MemoryRegistry&)> fill;
    // Zero is a usable reading in which nothing matched.
    std::optional<std::size_t> records;  // nothing: the reading is unusable
  } cases[] = {
      {"a vendor or product that is not a number is passed over",
       [](MemoryRegistry& registry) {
         registry.add(1, "0x0A0A", kDock);
         // A boolean converts easily to 1, so the type has to be checked before the value.
         registry.add(2, kVendor, true);
         registry.add(3, kVendor, -3);
         // One bit too wide for a product number: cut down to 16 bits, 0x1F005 would become 0xF005
         // and pass for a dock.
         registry.add(4, kVendor, 0x1F005);
         // The dock's product number under another vendor; both numbers have to match.
         registry.add(5, 0x1D6B, kDock);
       },
       0},
      {"a matching entry with identifier 0 makes the reading unusable",
       [](MemoryRegistry& registry) { registry.add(0, kVendor, kSensor); }, std::nullopt},
      {"a matching entry whose identifier cannot be read makes the reading unusable",
       [](MemoryRegistry& registry) {
         registry.add(1, kVendor, kSensor);
         registry.devices.back().registryEntryID = std::nullopt;
       },
       std::nullopt},
      {"a non-matching entry without an identifier is passed over",
       [](MemoryRegistry& registry) {
         // Differs from the case before only in the product: an unreadable identifier matters only
         // for an entry that would be recorded.
         registry.add(1, kVendor, 0xF007);
         registry.devices.back().registryEntryID = std::nullopt;
       },
       0},
      {"sixteen matching entries are read",
       [](MemoryRegistry& registry) {
         for (std::uint64_t id = 1; id <= 16; ++id) registry.add(id, kVendor, kSensor);
       },
       16},
      {"a seventeenth matching entry makes the reading unusable",
       [](MemoryRegistry& registry) {
         for (std::uint64_t id = 1; id <= 17; ++id) registry.add(id, kVendor, kSensor);
       },
       std::nullopt},
      {"256 entries are walked",
       [](MemoryRegistry& registry) {
         for (std::uint64_t id = 1; id <= 255; ++id) registry.add(id, 0x1D6B, 2);
         // The one match sits in the last place allowed, so finding it proves that entry 256 is
         // really read.
         registry.add(256, kVendor, kDock);
       },
       1},
      {"a 257th entry makes the reading unusable",
       [](MemoryRegistry& registry) {
         // None of these match, so the limit is on entries walked and is separate from the one on
         // matches.
         for (std::uint64_t id = 1; id <= 257; ++id) registry.add(id, 0x1D6B, 2);
       },
       std::nullopt},
      {"a registry that cannot be walked gives nothing", [](MemoryRegistry& registry) { registry.refuseWalks = true; },
       std::nullopt},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    MemoryRegistry registry;
    item.fill(registry);
    const DockRegistryReading reading = readDockRegistry(registry);
    ASSERT_EQ(reading.has_value(), item.records.has_value());
    if (reading) {
      EXPECT_EQ(reading->size(), *item.records);
    }
    // Checked for unusable readings too, where the walk stops early with an entry in hand.
    EXPECT_EQ(registry.held, 0) << "every handle is released";
  }
}

TEST(DockRegistryMemory, ASerialThatIsNotAStringIsLeftOut) {
  MemoryRegistry registry;
  // The number costs the record its serial but not its place in the reading; records also keep the
  // order of the walk.
  registry.add(7, kVendor, kSensor, 42);
  registry.add(8, kVendor, kDock, "D");
  EXPECT_EQ(readDockRegistry(registry),
            (Records{{kVendor, kSensor, 7, std::nullopt}, {kVendor, kDock, 8, std::string("D")}}));
}

TEST(DockRegistryMemory, TheReaderConnectsAgainAfterAWalkThatCouldNotStart) {
  auto registry = std::make_shared<MemoryRegistry>();
  registry->add(9, kVendor, kDock);
  int connections = 0;
  bool reachable = false;
  // The count is the only sign of a reconnection, since each successful connection returns the
  // same registry object.
  const DockRegistryReader reader = makeDockRegistryReader([&](Error*) -> std::shared_ptr<OstrelUSBRegistry> {
    ++connections;
    if (!reachable) return nullptr;
    return registry;
  });

  EXPECT_EQ(reader(), std::nullopt) << "nothing to connect to yet";
  reachable = true;
  EXPECT_EQ(reader(), (Records{{kVendor, kDock, 9, std::string("S")}}));
  // A further call and so a further walk, made on the registry kept from the call before; the
  // count stays at 2.
  EXPECT_EQ(reader()->size(), 1u);
  EXPECT_EQ(connections, 2) << "a working registry is kept";

  registry->refuseWalks = true;
  // The failed walk costs this reading and makes the reader let go of the registry it had kept.
  EXPECT_EQ(reader(), std::nullopt);
  registry->refuseWalks = false;
  EXPECT_EQ(reader()->size(), 1u);
  // Two connections before the refusal and one after it: the refused call and the one that follows
  // need just one new connection between them.
  EXPECT_EQ(connections, 3) << "a registry that could not be walked is made again";
}

}  // namespace
}  // namespace ostrel::studio::testing
