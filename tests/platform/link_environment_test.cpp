// The link environment's walk, pair rules, budget and identity-pinned open,
// over a small in-memory registry.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "platform/host/usb_host_factory.h"
#include "platform/usb/link_environment.h"
#include "protocol/usb_identity.h"
#include "tests/platform/fake_usb_host.h"

namespace ostrel {
namespace {

using testing::FakeOpenedInterface;
using testing::FakeUSBHost;

// The fields are product, interface registry ID, device registry ID and serial. They must match
// the attach() calls in seatedPair(), which take the serial before the two IDs.
const OstrelLinkInterfaceIdentity kDock{0xF005, 11, 10, "DOCK-01"};
const OstrelLinkInterfaceIdentity kSensor{0xF006, 21, 20, "SENSOR-01"};

// Listing order is unrelated, sensor, unrelated, dock. The sensor therefore sits at index 1, which
// the replug test relies on, and a snapshot has to put the dock first by itself.
std::shared_ptr<FakeUSBHost> seatedPair() {
  auto host = std::make_shared<FakeUSBHost>();
  host->attachUnrelated(1);
  host->attach(0xF006, "SENSOR-01", 21, 20);  // the registry order is not fixed
  host->attachUnrelated(2);
  host->attach(0xF005, "DOCK-01", 11, 10);
  return host;
}

// The pointer is dereferenced, so callers must first assert that it is set. The reference cast
// throws if the object is not the fake's own type.
std::uint64_t openedEntryID(const std::unique_ptr<OstrelLinkCheckInterface>& opened) {
  return dynamic_cast<const FakeOpenedInterface&>(*opened).openedEntryID;
}

TEST(LinkEnvironment, SnapshotHoldsDockThenSensorAndReleasesTheRest) {
  auto host = seatedPair();
  {
    // The inner scope ends the environment's life before the handle checks below, so they also
    // cover what its destructor releases.
    LKUSBEnvironment environment(host);
    Error error;
    const auto first = environment.snapshotWithError(&error);
    ASSERT_TRUE(first) << error.debugString();
    EXPECT_EQ(*first, (OstrelLinkSnapshot{kDock, kSensor}));
    // The walk receives a handle for each listed interface and for each parent it copies. Only the
    // dock and sensor interface handles may remain.
    EXPECT_EQ(host->heldIDs().size(), 2u);

    const auto second = environment.snapshotWithError(&error);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(host->heldIDs().size(), 2u) << "the first snapshot's handles were released";
  }
  EXPECT_TRUE(host->handles.empty());
  // The fake counts a release of a handle that is no longer held, so 0 rules out double releases.
  EXPECT_EQ(host->badReleases, 0);
}

// One bus layout and the failure expected from it. The held IDs must be listed in ascending order,
// because the test sorts what it finds before comparing.
struct BusCase {
  const char* name;
  std::function<void(FakeUSBHost&)> build;
  std::string_view label;
  std::vector<std::uint64_t> heldAfterFailure;  // registry IDs still held by the environment
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BusCase.
// It makes failures show the case name.
void PrintTo(const BusCase& test, std::ostream* out) { *out << test.name; }

class LinkSnapshotFailureTest : public ::testing::TestWithParam<BusCase> {};

// A failed snapshot does not drop everything at once: the first resolved entry of each kind stays
// held until the environment is destroyed.
TEST_P(LinkSnapshotFailureTest, FailsWithItsLabelAndKeepsOnlyFirstOfKind) {
  auto host = std::make_shared<FakeUSBHost>();
  GetParam().build(*host);
  {
    LKUSBEnvironment environment(host);
    Error error;
    EXPECT_FALSE(environment.snapshotWithError(&error));
    EXPECT_EQ(error.domain, kLinkCheckErrorDomain);
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.message, GetParam().label);
    // Handles are numbered in the order they were given out, which follows the listing order;
    // sorting makes the comparison independent of it.
    auto held = host->heldIDs();
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, GetParam().heldAfterFailure);
  }
  EXPECT_TRUE(host->handles.empty());
  EXPECT_EQ(host->badReleases, 0);
}

void dock(FakeUSBHost& host) { host.attach(0xF005, "DOCK-01", 11, 10); }
void sensor(FakeUSBHost& host) { host.attach(0xF006, "SENSOR-01", 21, 20); }
// Changes only the parent of the interface attached last, so call it directly after that attach.
// The interface keeps its own values, which creates the mismatch. An unrelated interface has no
// parent and must not be last.
void patchParent(FakeUSBHost& host, const Json& patch) {
  host.interfaces.back()->parent->properties.merge_patch(patch);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkSnapshotFailureTest,
    ::testing::Values(BusCase{"EmptyBus", [](FakeUSBHost&) {}, kLinkUniqueSeatedPairRequired, {}},
                      BusCase{
                          "DockWithoutSensor", [](FakeUSBHost& h) { dock(h); }, kLinkUniqueSeatedPairRequired, {11}},
                      BusCase{"TwoDocks",
                              [](FakeUSBHost& h) {
                                dock(h);
                                // The second dock breaks the pair, yet the walk goes on to the
                                // sensor: 11 and 21 stay held, and 31 is released.
                                h.attach(0xF005, "DOCK-02", 31, 30);
                                sensor(h);
                              },
                              kLinkUniqueSeatedPairRequired,
                              {11, 21}},
                      BusCase{"SecondSensorIsNotResolved",
                              [](FakeUSBHost& h) {
                                sensor(h);
                                dock(h);
                                // Had this sensor been resolved, the label would be the mapping
                                // one; the pair label shows that it was only counted as a
                                // duplicate.
                                h.attach(0xF006, "", 41, 40);  // would fail mapping if it were resolved
                              },
                              kLinkUniqueSeatedPairRequired,
                              {11, 21}},
                      BusCase{"EqualInterfaceIdentifiers",
                              [](FakeUSBHost& h) {
                                dock(h);
                                // Each interface resolves by itself, since the devices are 10 and
                                // 20. Only the pair rule rejects the shared 11, so two separate
                                // handles with that ID remain held.
                                h.attach(0xF006, "SENSOR-01", 11, 20);
                              },
                              kLinkUniqueSeatedPairRequired,
                              {11, 11}},
                      BusCase{"RegistryChangedDuringWalk",
                              [](FakeUSBHost& h) {
                                dock(h);
                                sensor(h);
                                // Both entries resolve, but the enumeration then reports that it
                                // is no longer valid, so a complete pair is still refused.
                                h.disturbWalk = true;
                              },
                              kLinkUniqueSeatedPairRequired,
                              {11, 21}},
                      BusCase{"EnumerationRefused",
                              [](FakeUSBHost& h) { h.enumerationFails = true; },
                              kLinkRegistryEnumerationFailed,
                              {}},
                      BusCase{"ParentSerialDiffers",
                              [](FakeUSBHost& h) {
                                dock(h);
                                // The dock comes first and fails its mapping, which ends the walk:
                                // the sensor behind it is not held either.
                                patchParent(h, {{"USB Serial Number", "DOCK-02"}});
                                sensor(h);
                              },
                              kLinkIdentityMappingFailed,
                              {}},
                      BusCase{"ParentVendorDiffers",
                              [](FakeUSBHost& h) {
                                sensor(h);
                                dock(h);
                                // Here the sensor was resolved before the dock failed, so 21 is
                                // still held.
                                patchParent(h, {{"idVendor", 0x0A0Bu}});
                              },
                              kLinkIdentityMappingFailed,
                              {21}},
                      BusCase{"ParentProductDiffers",
                              [](FakeUSBHost& h) {
                                dock(h);
                                // 0xF006 is an accepted product in itself; what fails is that it
                                // differs from the interface's 0xF005.
                                patchParent(h, {{"idProduct", 0xF006u}});
                              },
                              kLinkIdentityMappingFailed,
                              {}},
                      BusCase{"ParentSharesTheInterfaceIdentifier",
                              [](FakeUSBHost& h) {
                                // Interface and device both get ID 11, but a device must have an
                                // identifier other than its interface's.
                                h.attach(0xF005, "DOCK-01", 11, 11);
                                sensor(h);
                              },
                              kLinkIdentityMappingFailed,
                              {}},
                      BusCase{"Serial129Characters",
                              [](FakeUSBHost& h) {
                                // Interface and parent carry the same serial, so only its length,
                                // one above the limit of 128, can cause the failure.
                                h.attach(0xF005, std::string(129, 'D'), 11, 10);
                                sensor(h);
                              },
                              kLinkIdentityMappingFailed,
                              {}},
                      BusCase{"EmptySerial",
                              [](FakeUSBHost& h) {
                                sensor(h);
                                h.attach(0xF005, "", 11, 10);
                              },
                              kLinkIdentityMappingFailed,
                              {21}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(LinkEnvironment, ExaminesAtMost4096Interfaces) {
  // With dock and sensor added, the totals are 4096 and 4097, just at and just over the budget.
  // The pair is listed first, so the second case fails even though both were already seen.
  for (const std::size_t unrelated : {std::size_t{4094}, std::size_t{4095}}) {
    SCOPED_TRACE(unrelated);
    auto host = std::make_shared<FakeUSBHost>();
    dock(*host);
    sensor(*host);
    // IDs from 1000 upwards stay clear of those used by the pair.
    for (std::size_t i = 0; i < unrelated; ++i) host->attachUnrelated(1000 + i);
    {
      LKUSBEnvironment environment(host);
      Error error;
      const auto snapshot = environment.snapshotWithError(&error);
      if (unrelated + 2 <= protocol::usb::kRegistryWalkBudget) {
        EXPECT_TRUE(snapshot) << error.debugString();
      } else {
        EXPECT_FALSE(snapshot);
        EXPECT_EQ(error.message, kLinkRegistryBudgetExceeded);
      }
    }
    // Exceeding the budget must not leak the handles gathered up to then.
    EXPECT_TRUE(host->handles.empty());
  }
}

TEST(LinkEnvironment, OpensTheRequestedDeviceOnTheFreshSnapshotsHandle) {
  auto host = seatedPair();
  LKUSBEnvironment environment(host);
  Error error;
  // No snapshot was taken beforehand: openDevice() takes its own and looks for the requested
  // identity in it.
  auto sensorInterface = environment.openDevice(kSensor, &error);
  ASSERT_TRUE(sensorInterface) << error.debugString();
  EXPECT_EQ(openedEntryID(sensorInterface), kSensor.registryEntryID);
  auto dockInterface = environment.openDevice(kDock, &error);
  ASSERT_TRUE(dockInterface) << error.debugString();
  EXPECT_EQ(openedEntryID(dockInterface), kDock.registryEntryID);
}

TEST(LinkEnvironment, RefusesToOpenAfterReplugOrCancellation) {
  auto host = seatedPair();
  bool cancel = false;
  // The block reads the flag by reference, so later changes take effect, and the flag must outlive
  // the environment.
  LKUSBEnvironment environment(host, [&] { return cancel; });
  Error error;
  const auto snapshot = environment.snapshotWithError(&error);
  ASSERT_TRUE(snapshot);

  // Product and serial stay the same; only the IDs change, from 21 and 20 to 51 and 50. The old
  // identity must therefore be refused on its registry IDs alone.
  host->replug(1, 51, 50);  // the sensor, unplugged and plugged in again
  EXPECT_FALSE(environment.openDevice((*snapshot)[kLinkSensorIndex], &error));
  EXPECT_EQ(error.message, kLinkIdentityChangedOrCancelled);
  // The dock was not touched, so it still opens: only the requested identity has to match, not the
  // whole earlier snapshot.
  EXPECT_TRUE(environment.openDevice((*snapshot)[kLinkDockIndex], &error)) << error.debugString();

  // The open consults the cancellation once more after its fresh snapshot.
  int asked = 0;
  // Questions 1 to 8 get a no, so dock and sensor both resolve; the ninth, asked before opening,
  // gets the yes.
  LKUSBEnvironment late(host, [&] { return ++asked > 8; });  // 4 checks per resolved kind
  EXPECT_FALSE(late.openDevice((*snapshot)[kLinkDockIndex], &error));
  EXPECT_EQ(error.message, kLinkIdentityChangedOrCancelled);

  cancel = true;
  EXPECT_FALSE(environment.openDevice((*snapshot)[kLinkDockIndex], &error));
  EXPECT_EQ(error.message, kLinkIdentityMappingFailed) << "cancelled while resolving the fresh snapshot";
}

TEST(LinkEnvironment, OpenPassesOnSnapshotAndHostErrors) {
  auto host = seatedPair();
  LKUSBEnvironment environment(host);
  Error error;
  // The snapshot succeeds and only the open is refused, so the host's own error must arrive
  // unchanged.
  host->openFails = true;
  EXPECT_FALSE(environment.openDevice(kDock, &error));
  EXPECT_TRUE(isUSBHostError(error, USBHostErrorCode::AccessDenied)) << error.debugString();

  host->openFails = false;
  // A second dock makes the fresh snapshot itself fail, and openDevice() must hand on that label
  // instead of its own.
  host->attach(0xF005, "DOCK-02", 31, 30);
  EXPECT_FALSE(environment.openDevice(kDock, &error));
  EXPECT_EQ(error.message, kLinkUniqueSeatedPairRequired);
}

TEST(LinkEnvironment, TheCancellationBlockAloneDecidesCancelled) {
  auto host = seatedPair();
  bool cancel = false;
  LKUSBEnvironment environment(host, [&cancel] { return cancel; });
  EXPECT_FALSE(environment.cancelled());
  cancel = true;
  EXPECT_TRUE(environment.cancelled());
  Error error;
  EXPECT_FALSE(environment.snapshotWithError(&error));
  EXPECT_EQ(error.message, kLinkIdentityMappingFailed);
  // Cancellation is not remembered: the same environment works again as soon as the block answers
  // no.
  cancel = false;
  EXPECT_TRUE(environment.snapshotWithError(&error));

  LKUSBEnvironment withoutBlock(host);
  EXPECT_FALSE(withoutBlock.cancelled());
}

TEST(LinkEnvironment, FactoryKeepsTheCancellationBlock) {
  bool cancel = false;
  // No host is passed in, so the test asks only about cancellation and takes no snapshot that
  // would depend on the machine.
  const auto environment = OstrelCreateLinkEnvironment([&] { return cancel; });
  ASSERT_TRUE(environment);
  EXPECT_FALSE(environment->cancelled());
  cancel = true;
  EXPECT_TRUE(environment->cancelled());
}

}  // namespace
}  // namespace ostrel
