// The sysfs registry on its own, as a program that only watches the bus uses
// it: this test program links the registry layer and no libusb, and reads a
// fake sysfs tree.

#include "platform/usb/sysfs_usb_registry.h"

#include <gtest/gtest.h>

#include "platform/usb/link_environment.h"
#include "platform/usb/usb_interface_lookup.h"
#include "protocol/usb_identity.h"
#include "tests/platform/fake_sysfs.h"
#include "tests/support/error_expectations.h"

namespace ostrel {
namespace {

using testing::FakeSysfs;

// GoogleTest builds a new fixture for each test, so a reattach in one test can't leak into
// another.
class SysfsUSBRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { sysfs.attachDockAndSensor(); }

  // The identity the registry resolves for the link interface of `product`.
  std::optional<OstrelLinkInterfaceIdentity> resolve(std::uint16_t product) {
    std::uint64_t count = 0;
    // The lookup hands over an entry that must be released. The scoped holder does that on both
    // return paths, after the identity has been resolved from the entry, and the tests' final
    // heldEntryCount checks depend on it.
    const ScopedRegistryEntry found(registry, copyUniqueVendorInterface(registry, product, count));
    EXPECT_EQ(count, 1u);
    // EXPECT_EQ doesn't end the function, so a failed lookup still gets here. Entry 0 means no
    // entry, and returning nullopt makes the caller's ASSERT_TRUE stop the test.
    if (found.get() == 0) return std::nullopt;
    LKUSBRegistryAccess access(registry);
    return OstrelResolveLinkInterfaceIdentity(found.get(), access, {});
  }

  FakeSysfs sysfs;
  // Members are initialized in declaration order, so sysfs must stay above registry, whose
  // initializer calls sysfs.bus().
  SysfsUSBRegistry registry{sysfs.bus()};
};

TEST_F(SysfsUSBRegistryTest, ResolvesTheLinkInterfacesFromSysfsAlone) {
  const auto dock = resolve(protocol::usb::kDockProductID);
  const auto sensor = resolve(protocol::usb::kSensorProductID);
  ASSERT_TRUE(dock);
  ASSERT_TRUE(sensor);
  EXPECT_EQ(*dock, sysfs.linkIdentity("1-1", 0xF005, "DOCK-01"));
  EXPECT_EQ(*sensor, sysfs.linkIdentity("1-2", 0xF006, "SENSOR-01"));
  EXPECT_EQ(registry.heldEntryCount(), 0u);
}

TEST_F(SysfsUSBRegistryTest, ReattachedDeviceHasNewIdentifiersAndDisturbsAWalk) {
  const auto before = resolve(protocol::usb::kSensorProductID);
  ASSERT_TRUE(before);

  auto walk = registry.enumerateDevices(nullptr);
  ASSERT_TRUE(walk);
  // The reattach has to fall between opening the walk and draining it, otherwise there would be no
  // change for stillValid to notice.
  sysfs.reattach("1-2", "f006", "SENSOR-01", 4);
  while (const OstrelRegistryEntry entry = walk->next()) registry.releaseEntry(entry);
  // Asked after next() has returned 0. The loop released the entries it was given, so the walk
  // adds nothing to the held count checked at the end.
  EXPECT_FALSE(walk->stillValid());

  const auto after = resolve(protocol::usb::kSensorProductID);
  ASSERT_TRUE(after);
  // Both registry IDs change with the reattach while the serial stays, so an ID saved earlier
  // doesn't name the returned device.
  EXPECT_NE(after->registryEntryID, before->registryEntryID);
  EXPECT_NE(after->deviceRegistryEntryID, before->deviceRegistryEntryID);
  EXPECT_EQ(after->usbSerial, before->usbSerial);
  EXPECT_EQ(registry.heldEntryCount(), 0u);
}

TEST(SysfsUSBRegistry, MissingRootIsAUSBHostErrorAndAnUnusableLookup) {
  SysfsUSBRegistry registry("/nonexistent-ostrel-sysfs");
  EXPECT_TRUE(testing::failsWith([&](Error* error) { return registry.enumerateInterfaces(error); },
                                 USBHostErrorCode::NotFound));
  EXPECT_TRUE(
      testing::failsWith([&](Error* error) { return registry.enumerateDevices(error); }, USBHostErrorCode::NotFound));
  // Starting at 0 proves that the lookup itself wrote the unusable marker. The returned 0 alone
  // would look the same as no match.
  std::uint64_t count = 0;
  EXPECT_EQ(copyUniqueVendorInterface(registry, protocol::usb::kDockProductID, count), 0u);
  EXPECT_EQ(count, kInterfaceCountUnusable);
}

}  // namespace
}  // namespace ostrel
