// The Linux USB host's registry side against a fake sysfs tree laid out as
// the kernel lays out /sys/bus/usb/devices (links into a device tree), and
// the refusals of its open path that need no USB hardware.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/usb/io/linux_usb_host.h"
#include "platform/usb/io/linux_usb_interface.h"
#include "platform/usb/link_environment.h"
#include "platform/usb/sysfs_entry.h"
#include "tests/platform/fake_sysfs.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::FakeSysfs;
using testing::inodeOf;
using testing::writeFile;

// Every test gets a fresh tree that already holds the dock at 1-1 and the sensor at 1-2, so a test
// sets up only what it changes. Googletest builds a new fixture for each test, which keeps inodes
// and held entries from carrying over.
class LinuxUSBHostTest : public ::testing::Test {
 protected:
  void SetUp() override { sysfs.attachDockAndSensor(); }

  // Must stay declared above host: members are initialised in declaration order, and host's
  // initialiser asks this tree for its two paths.
  FakeSysfs sysfs;
  // Shared because LKUSBEnvironment takes the host as a shared pointer, while the tests go on
  // asking the same object for its held entries.
  std::shared_ptr<LinuxUSBHost> host = std::make_shared<LinuxUSBHost>(sysfs.bus(), sysfs.dev());
};

TEST_F(LinuxUSBHostTest, RecordsOfInterfacesAndTheirDevices) {
  auto enumeration = host->enumerateInterfaces(nullptr);
  ASSERT_TRUE(enumeration);
  LKUSBRegistryAccess registry(*host);
  std::map<std::uint64_t, Json> records;
  // next() returns 0 at the end of the walk, which ends the loop. Any other value is an entry the
  // caller holds and has to release.
  while (const OstrelRegistryEntry entry = enumeration->next()) {
    auto record = registry.recordForEntry(entry);
    ASSERT_TRUE(record);
    records[(*record)["registryEntryID"].get<std::uint64_t>()] = *record;
    // Picks one interface of the dock. The default of 0 matches neither number, so a record that
    // lacks a field is passed over instead of throwing.
    if (record->value("interfaceNumber", 0) == 5 && record->value("productID", 0) == 0xF005) {
      const OstrelRegistryEntry parent = registry.copyParentEntry(entry);
      // The parent comes with a hold of its own, apart from the one on the interface, so it needs
      // its own release below.
      ASSERT_NE(parent, 0u);
      EXPECT_EQ(registry.recordForEntry(parent), (Json{{"registryEntryID", inodeOf(sysfs.device("1-1"))},
                                                       {"kind", "usb-device"},
                                                       {"vendorID", 0x0A0A},
                                                       {"productID", 0xF005},
                                                       {"usbSerial", "DOCK-01"}}));
      registry.releaseEntry(parent);
    }
    registry.releaseEntry(entry);
  }
  // Asked after the last entry, because a change at any step of the walk would make the collected
  // records doubtful.
  EXPECT_TRUE(enumeration->stillValid());
  ASSERT_EQ(records.size(), 4u) << "two interfaces per device, no devices or root hubs";
  // A missing key would make operator[] insert a null record, which fails the comparison. The
  // insertion cannot disturb the count, which was checked first.
  EXPECT_EQ(records[inodeOf(sysfs.usbInterface("1-2", 5))],
            (Json{{"registryEntryID", inodeOf(sysfs.usbInterface("1-2", 5))},
                  {"kind", "usb-interface"},
                  {"vendorID", 0x0A0A},
                  {"productID", 0xF006},
                  {"interfaceNumber", 5},
                  {"usbSerial", "SENSOR-01"}}));
  // Covers the holds taken by the loop as well as any that recordForEntry took and should have
  // given back.
  EXPECT_EQ(host->heldEntryCount(), 0u);
}

TEST_F(LinuxUSBHostTest, DeviceWithoutSerialHasNoSerialProperty) {
  sysfs.attachDevice("1-3", "f006", "", 4);
  auto enumeration = host->enumerateInterfaces(nullptr);
  ASSERT_TRUE(enumeration);
  int withoutSerial = 0;
  while (const OstrelRegistryEntry entry = enumeration->next()) {
    // Ties the release to the end of each pass, so the loop body needs no release call of its own.
    ScopedRegistryEntry held(*host, entry);
    if (!host->property(entry, kUSBPropertySerialNumber)) ++withoutSerial;
  }
  // The added device has two interfaces and the property is absent on both, while the four
  // interfaces of the seated pair each report theirs.
  EXPECT_EQ(withoutSerial, 2);

  // A seated pair plus a serial-less second sensor: only counted, never resolved.
  LKUSBEnvironment environment(host);
  Error error;
  // The dock now faces two sensors, so no single pair can be named and the snapshot is refused as
  // a whole.
  EXPECT_FALSE(environment.snapshotWithError(&error));
  EXPECT_EQ(error.message, kLinkUniqueSeatedPairRequired);
}

TEST_F(LinuxUSBHostTest, SnapshotUsesSysfsInodesAsRegistryIdentifiers) {
  LKUSBEnvironment environment(host);
  Error error;
  const auto snapshot = environment.snapshotWithError(&error);
  ASSERT_TRUE(snapshot) << error.debugString();
  // The order is part of the contract: the dock is at index 0 and the sensor at index 1, and the
  // other tests index the snapshot that way.
  EXPECT_EQ((*snapshot)[0], sysfs.linkIdentity("1-1", 0xF005, "DOCK-01"));
  EXPECT_EQ((*snapshot)[1], sysfs.linkIdentity("1-2", 0xF006, "SENSOR-01"));
  // The path given is the link in the bus folder. The lookup has to follow it, since the link's
  // own inode differs from that of the device folder.
  EXPECT_EQ(sysfsRegistryEntryIDForPath(sysfs.bus() / "1-2"), (*snapshot)[1].deviceRegistryEntryID);
}

TEST_F(LinuxUSBHostTest, ReattachedSensorIsRefusedAndNoNodeMeansNoDevice) {
  LKUSBEnvironment environment(host);
  Error error;
  const auto before = environment.snapshotWithError(&error);
  ASSERT_TRUE(before);

  // The same port, product and serial come back in a new folder, so only the inodes tell the new
  // attachment from the old one.
  sysfs.reattach("1-2", "f006", "SENSOR-01", 5);
  // Opens with the identity taken before the reattachment. Matching serial and product are not
  // enough once the registry identifiers differ.
  EXPECT_FALSE(environment.openDevice((*before)[1], &error));
  EXPECT_EQ(error.message, kLinkIdentityChangedOrCancelled);

  const auto after = environment.snapshotWithError(&error);
  ASSERT_TRUE(after);
  EXPECT_NE((*after)[1].registryEntryID, (*before)[1].registryEntryID);
  EXPECT_NE((*after)[1].deviceRegistryEntryID, (*before)[1].deviceRegistryEntryID);
  // The dock was not touched, so its whole identity has to compare equal: a change at one port
  // must not disturb the other.
  EXPECT_EQ((*after)[0], (*before)[0]);

  // The identity matches; the usbfs node of the fake tree does not exist.
  EXPECT_FALSE(environment.openDevice((*after)[1], &error));
  // The error is now a missing node instead of a changed identity, which shows that the identity
  // comparison was passed this time.
  EXPECT_TRUE(isUSBHostError(error, USBHostErrorCode::NoDevice)) << error.debugString();
}

TEST_F(LinuxUSBHostTest, WalkIsInvalidWhenTheBusChangesUnderIt) {
  // An entry appears mid-walk.
  auto enumeration = host->enumerateInterfaces(nullptr);
  ASSERT_TRUE(enumeration);
  // Takes one entry first so that the walk is under way when the new device appears.
  host->releaseEntry(enumeration->next());
  sysfs.attachDevice("1-3", "f006", "SENSOR-02", 4);
  while (const OstrelRegistryEntry entry = enumeration->next()) host->releaseEntry(entry);
  EXPECT_FALSE(enumeration->stillValid());

  // A listed entry is replaced before the walk reaches it.
  enumeration = host->enumerateInterfaces(nullptr);
  ASSERT_TRUE(enumeration);
  // The name 1-3 is in the bus folder before and after, so comparing names alone would miss this.
  // The folder behind the name is what changed.
  sysfs.reattach("1-3", "f006", "SENSOR-02", 6);
  while (const OstrelRegistryEntry entry = enumeration->next()) host->releaseEntry(entry);
  EXPECT_FALSE(enumeration->stillValid());

  // Nothing changes during this walk, so it is valid again: the verdict belongs to one enumeration
  // and not to the host, and a caller may simply start over.
  enumeration = host->enumerateInterfaces(nullptr);
  ASSERT_TRUE(enumeration);
  while (const OstrelRegistryEntry entry = enumeration->next()) host->releaseEntry(entry);
  EXPECT_TRUE(enumeration->stillValid());
  EXPECT_EQ(host->heldEntryCount(), 0u);
}

TEST_F(LinuxUSBHostTest, OpenRefusesNodesThatAreNotTheDevice) {
  LKUSBEnvironment environment(host);
  Error error;
  const auto snapshot = environment.snapshotWithError(&error);
  ASSERT_TRUE(snapshot);

  fs::create_directories(sysfs.dev() / "001");
  // A regular file stands at the dock's node path. It can be found, so the answer is a mismatch
  // and not a missing device.
  writeFile(sysfs.dev() / "001/002", "not a device node");
  EXPECT_FALSE(environment.openDevice((*snapshot)[0], &error));
  EXPECT_TRUE(isUSBHostError(error, USBHostErrorCode::IdentityMismatch)) << error.debugString();

  // The node path is built from the bus and device numbers. Without busnum there is no path to
  // try, even though the file written above still exists.
  fs::remove(sysfs.device("1-1") / "busnum");
  EXPECT_FALSE(environment.openDevice((*snapshot)[0], &error));
  EXPECT_TRUE(isUSBHostError(error, USBHostErrorCode::NoDevice)) << error.debugString();
}

TEST_F(LinuxUSBHostTest, DeviceWalkWithProductNameAndSpeed) {
  writeFile(sysfs.device("1-1") / "product", "Quenth Dock\n");
  writeFile(sysfs.device("1-1") / "speed", "480\n");
  writeFile(sysfs.device("1-2") / "product", "\xff\xfe\n");  // not UTF-8: no name
  writeFile(sysfs.device("1-2") / "speed", "53.3-480\n");    // no speed this system knows

  auto walk = host->enumerateDevices(nullptr);
  ASSERT_TRUE(walk);
  std::vector<Json> seen;
  while (const OstrelRegistryEntry entry = walk->next()) {
    ScopedRegistryEntry held(*host, entry);
    EXPECT_EQ(host->entryKind(entry), USBEntryKind::Device);
    // An entry without an identifier is recorded as 0, so it shows up as a mismatch in the final
    // comparison.
    Json record{{"id", host->registryEntryID(entry).value_or(0)}};
    // An absent property leaves its key out of the record. That is how the unreadable name and
    // unknown speed of 1-2 are checked: its expected record has only two keys.
    for (const std::string_view name : {kUSBPropertyProductID, kUSBPropertyProductName, kUSBPropertySpeed}) {
      if (auto value = host->property(entry, name)) record[std::string(name)] = *value;
    }
    seen.push_back(record);
  }
  EXPECT_TRUE(walk->stillValid());
  // Vectors compare in order, so this also fixes the order of the walk: 1-1, 1-2, then usb1.
  // Unlike the interface walk, the device walk includes the root hub.
  const std::vector<Json> expected = {
      {{"id", inodeOf(sysfs.device("1-1"))},
       {"idProduct", 0xF005},
       {"USB Product Name", "Quenth Dock"},
       {"USBSpeed", static_cast<int>(OstrelUSBSpeed::High)}},
      {{"id", inodeOf(sysfs.device("1-2"))}, {"idProduct", 0xF006}},
      {{"id", inodeOf(sysfs.root() / "devices/usb1")}, {"idProduct", 2}},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(host->heldEntryCount(), 0u);

  // Interfaces carry neither property.
  auto interfaces = host->enumerateInterfaces(nullptr);
  ASSERT_TRUE(interfaces);
  const ScopedRegistryEntry usbInterface(*host, interfaces->next());
  EXPECT_FALSE(host->property(usbInterface.get(), kUSBPropertySpeed));
  EXPECT_FALSE(host->property(usbInterface.get(), kUSBPropertyProductName));
}

TEST_F(LinuxUSBHostTest, DescriptorReadingOpensOnlyThePinnedDeviceNode) {
  auto walk = host->enumerateDevices(nullptr);
  ASSERT_TRUE(walk);
  // The first device of the walk is the dock, and the hold lasts to the end of the test, so both
  // reads below use the same entry.
  const ScopedRegistryEntry dock(*host, walk->next());
  Error error;
  // The fake tree has no usbfs node.
  EXPECT_FALSE(host->readStandardDescriptors(dock.get(), &error));
  EXPECT_TRUE(isUSBHostError(error, USBHostErrorCode::NoDevice)) << error.debugString();
  // The errno of the failed open is kept beside the host's own code.
  EXPECT_EQ(error.systemErrno, ENOENT);

  fs::create_directories(sysfs.dev() / "001");
  writeFile(sysfs.dev() / "001/002", "not a device node");
  EXPECT_FALSE(host->readStandardDescriptors(dock.get(), &error));
  EXPECT_TRUE(isUSBHostError(error, USBHostErrorCode::IdentityMismatch)) << error.debugString();

  auto interfaces = host->enumerateInterfaces(nullptr);
  ASSERT_TRUE(interfaces);
  const ScopedRegistryEntry usbInterface(*host, interfaces->next());
  // Descriptors belong to a device, so an interface entry is refused with a code different from
  // both node failures above.
  EXPECT_FALSE(host->readStandardDescriptors(usbInterface.get(), &error));
  EXPECT_TRUE(isUSBHostError(error, USBHostErrorCode::NotFound)) << error.debugString();
}

TEST(LinuxUSBHost, MissingRegistryFailsTheEnumeration) {
  LinuxUSBHost host("/nonexistent-ostrel-sysfs", "/nonexistent-ostrel-dev");
  Error error;
  // A registry that cannot be read gives no enumeration at all, so a caller can tell it from a bus
  // with nothing attached.
  EXPECT_FALSE(host.enumerateInterfaces(&error));
  EXPECT_EQ(error.domain, kUSBHostErrorDomain);
  EXPECT_FALSE(host.enumerateDevices(&error));
  EXPECT_EQ(error.domain, kUSBHostErrorDomain);
  LKUSBEnvironment environment(std::make_shared<LinuxUSBHost>("/nonexistent-ostrel-sysfs"));
  EXPECT_FALSE(environment.snapshotWithError(&error));
  // The environment reports the failure under its own message, so its callers need not know the
  // host's error domain.
  EXPECT_EQ(error.message, kLinkRegistryEnumerationFailed);
}

TEST(SysfsText, NumbersAndUeventLines) {
  // The arguments are the text, the base and the largest value accepted. White space around the
  // number is allowed, since sysfs ends its values with a newline.
  EXPECT_EQ(parseSysfsNumber("0a0a\n", 16, 0xFFFF), 0x0A0Au);
  EXPECT_EQ(parseSysfsNumber(" 1\n", 10, 0xFF), 1u);
  EXPECT_EQ(parseSysfsNumber("05", 16, 0xFF), 5u);
  // Hexadecimal 10000 is 65536, one above the limit of 65535. It is refused, not cut down to 0.
  EXPECT_EQ(parseSysfsNumber("10000", 16, 0xFFFF), std::nullopt);
  // strtoul would accept a minus sign, and in base 16 a 0x prefix, so the parser has to turn both
  // away itself.
  EXPECT_EQ(parseSysfsNumber("-1", 10, 0xFF), std::nullopt);
  EXPECT_EQ(parseSysfsNumber("0x5", 16, 0xFF), std::nullopt);
  EXPECT_EQ(parseSysfsNumber("5 5", 10, 0xFF), std::nullopt);
  EXPECT_EQ(parseSysfsNumber("\n", 10, 0xFF), std::nullopt);

  struct SpeedCase {
    const char* text;
    std::optional<OstrelUSBSpeed> speed;
  };
  // The whole text has to match once outer white space is gone. Both "480 480" and "4800" begin
  // with a known speed, and a prefix match would wrongly take them for High.
  for (const SpeedCase& c :
       {SpeedCase{"1.5\n", OstrelUSBSpeed::Low}, SpeedCase{"12\n", OstrelUSBSpeed::Full},
        SpeedCase{"480\n", OstrelUSBSpeed::High}, SpeedCase{"5000\n", OstrelUSBSpeed::Super},
        SpeedCase{" 10000 ", OstrelUSBSpeed::SuperPlus}, SpeedCase{"20000", OstrelUSBSpeed::SuperPlusBy2},
        SpeedCase{"53.3-480\n", std::nullopt}, SpeedCase{"480 480", std::nullopt}, SpeedCase{"\n", std::nullopt},
        SpeedCase{"4800", std::nullopt}}) {
    EXPECT_EQ(usbSpeedFromSysfs(c.text), c.speed) << c.text;
  }

  const std::string uevent = "DEVTYPE=usb_interface\nPRODUCT=a0a/f006/100\nTYPE=0/0/0";
  EXPECT_EQ(ueventValue(uevent, "PRODUCT"), "a0a/f006/100");
  // DEVTYPE comes first and ends in TYPE, so a plain substring search would return usb_interface.
  // The key has to start its line.
  EXPECT_EQ(ueventValue(uevent, "TYPE"), "0/0/0");
  // DEV begins the DEVTYPE line, but the equals sign has to follow the key directly.
  EXPECT_EQ(ueventValue(uevent, "DEV"), std::nullopt);
}

TEST(USBStringDescriptor, DecodesUTF16LittleEndian) {
  // The bytes start with the first character: the two-byte descriptor header is not part of what
  // the function is given.
  const std::uint8_t ascii[] = {'S', 0, 'N', 0, '1', 0};
  EXPECT_EQ(utf8FromUSBStringDescriptor(ascii, sizeof ascii), "SN1");
  // The units are 0x00E9 and the pair 0xD83D, 0xDE00. The pair gives 0x10000 + (0x3D << 10) +
  // 0x200 = 0x1F600, which takes four bytes in UTF-8.
  const std::uint8_t wide[] = {0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE};  // é, U+1F600
  EXPECT_EQ(utf8FromUSBStringDescriptor(wide, sizeof wide), "\xC3\xA9\xF0\x9F\x98\x80");
  // A high surrogate followed by an ordinary letter makes the whole string invalid; no replacement
  // character is put in.
  const std::uint8_t loneHigh[] = {0x3D, 0xD8, 'A', 0};
  EXPECT_EQ(utf8FromUSBStringDescriptor(loneHigh, sizeof loneHigh), std::nullopt);
  const std::uint8_t loneLow[] = {0x00, 0xDE};
  EXPECT_EQ(utf8FromUSBStringDescriptor(loneLow, sizeof loneLow), std::nullopt);
  // Three bytes are one full unit and half of another, so an odd length is refused.
  EXPECT_EQ(utf8FromUSBStringDescriptor(ascii, 3), std::nullopt);
}

TEST(LibusbTimeout, RoundsUpAndNeverMeansForever) {
  EXPECT_EQ(libusbTimeoutMilliseconds(0.2), 200u);
  EXPECT_EQ(libusbTimeoutMilliseconds(1.0), 1000u);
  // 0.1 ms has to become 1 and not 0, because libusb takes a timeout of 0 as no limit.
  EXPECT_EQ(libusbTimeoutMilliseconds(0.0001), 1u);
  EXPECT_EQ(libusbTimeoutMilliseconds(0.0), std::nullopt);
  EXPECT_EQ(libusbTimeoutMilliseconds(-1.0), std::nullopt);
  // NaN compares false with every number, so a test for zero or less would let it through; it
  // needs a check of its own.
  EXPECT_EQ(libusbTimeoutMilliseconds(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
  EXPECT_EQ(libusbTimeoutMilliseconds(std::numeric_limits<double>::infinity()), std::nullopt);
}

}  // namespace
}  // namespace ostrel
