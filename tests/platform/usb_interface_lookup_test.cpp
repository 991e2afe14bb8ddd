/*
 * Runs the two lookups of a vendor interface by product ID against a fake host whose devices and
 * failures the tests set. A lookup returns an entry that the caller must release, or 0 for none.
 * The unique lookup also reports a count, which tells no match, several matches and an unusable
 * walk apart. The fake records open handles and bad releases, so the tests can check that entries
 * passed over on the way were given back exactly once.
 */
#include "platform/usb/usb_interface_lookup.h"

#include <gtest/gtest.h>

#include "protocol/usb_identity.h"
#include "tests/platform/fake_usb_host.h"

namespace ostrel {
namespace {

constexpr std::uint16_t kDock = 0xF005;
constexpr std::uint16_t kSensor = 0xF006;

TEST(USBInterfaceLookupTest, UniqueInterfaceIsFoundOnlyWhenAlone) {
  testing::FakeUSBHost host;
  host.attachUnrelated(1);
  host.attach(kDock, "DOCK", 10, 11);
  std::uint64_t count = 0;
  EXPECT_EQ(copyUniqueVendorInterface(host, kSensor, count), 0u);
  EXPECT_EQ(count, 0u);

  host.attach(kSensor, "SENSOR1", 20, 21);
  const OstrelRegistryEntry found = copyUniqueVendorInterface(host, kSensor, count);
  ASSERT_NE(found, 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(host.registryEntryID(found), 20u);
  EXPECT_EQ(host.heldIDs(), std::vector<std::uint64_t>{20});  // everything else released
  host.releaseEntry(found);

  // With two sensors the lookup refuses to pick one: it returns 0, and the count of 2 tells this
  // from an absent device.
  host.attach(kSensor, "SENSOR2", 30, 31);
  EXPECT_EQ(copyUniqueVendorInterface(host, kSensor, count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(host.handles.empty());
  EXPECT_EQ(host.badReleases, 0);
}

TEST(USBInterfaceLookupTest, UnusableWalksReportAllOnes) {
  testing::FakeUSBHost host;
  host.attach(kSensor, "SENSOR1", 20, 21);
  std::uint64_t count = 0;

  // One sensor is attached throughout, so a sound walk would find it. The flags are cleared again
  // so that the causes are tested one at a time.
  host.enumerationFails = true;
  EXPECT_EQ(copyUniqueVendorInterface(host, kSensor, count), 0u);
  EXPECT_EQ(count, kInterfaceCountUnusable);
  host.enumerationFails = false;

  host.disturbWalk = true;
  EXPECT_EQ(copyUniqueVendorInterface(host, kSensor, count), 0u);
  EXPECT_EQ(count, kInterfaceCountUnusable);
  host.disturbWalk = false;

  // Together with the sensor the bus now holds one device more than the walk budget. The lookup
  // must give up rather than report a match from a partial walk. IDs start at 100 to stay clear of
  // the sensor's 20 and 21.
  for (std::uint64_t id = 100; id < 100 + protocol::usb::kRegistryWalkBudget; ++id) host.attachUnrelated(id);
  EXPECT_EQ(copyUniqueVendorInterface(host, kSensor, count), 0u);
  EXPECT_EQ(count, kInterfaceCountUnusable);
  EXPECT_TRUE(host.handles.empty());
  EXPECT_EQ(host.badReleases, 0);
}

TEST(USBInterfaceLookupTest, FirstInterfaceAndOwnPropertiesOnly) {
  testing::FakeUSBHost host;
  // Attached first, so the lookup has to pass over it to reach ID 20.
  auto forged = host.attach(kSensor, "FORGED", 5, 6);
  forged->properties["idVendor"] = "0x0A0A";  // ill-typed: reads as 0
  host.attach(kSensor, "SENSOR1", 20, 21);
  host.attach(kSensor, "SENSOR2", 30, 31);

  const OstrelRegistryEntry first = copyFirstVendorInterface(host, kSensor);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(host.registryEntryID(first), 20u);
  EXPECT_EQ(copyRegistryProperty(host, first, "USB Serial Number"), Json("SENSOR1"));
  EXPECT_FALSE(copyRegistryProperty(host, first, "missing"));
  // Entry 0 yields no value, just as a missing key does.
  EXPECT_FALSE(copyRegistryProperty(host, 0, "idVendor"));
  host.releaseEntry(first);
  EXPECT_EQ(copyFirstVendorInterface(host, 0xF007), 0u);
  EXPECT_TRUE(host.handles.empty());
}

}  // namespace
}  // namespace ostrel
