// Identity resolution of one link interface, the registry number and serial
// rules it applies, and the small classification helpers of the link
// interfaces.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/usb/link_environment.h"

namespace ostrel {
namespace {

// Both handles are nonzero, because 0 stands for "no entry".
constexpr OstrelRegistryEntry kInterfaceEntry = 7;
constexpr OstrelRegistryEntry kParentEntry = 8;

// A registry reader over fixed records that counts what it hands out.
class RecordRegistry final : public OstrelLinkRegistryAccess {
 public:
  std::map<OstrelRegistryEntry, Json> records;
  OstrelRegistryEntry parent = kParentEntry;
  // Counts the parents handed out, which is how many releases of the parent the tests expect.
  int parentCopies = 0;
  std::map<OstrelRegistryEntry, int> releases;

  std::optional<OstrelRegistryRecord> recordForEntry(OstrelRegistryEntry entry) override {
    const auto found = records.find(entry);
    if (found == records.end()) return std::nullopt;
    return found->second;
  }
  // Gives the same parent whatever entry is asked about. A 0 is not counted, since there is
  // nothing to release.
  OstrelRegistryEntry copyParentEntry(OstrelRegistryEntry) override {
    if (parent != 0) ++parentCopies;
    return parent;
  }
  // Counts per entry, so a double release shows up as 2. Reading an entry that was never released
  // gives 0.
  void releaseEntry(OstrelRegistryEntry entry) override { ++releases[entry]; }
};

// A sensor interface that passes every rule, so each case below has to patch only what it wants to
// break.
Json interfaceRecord() {
  return Json{{"registryEntryID", 100u}, {"kind", "usb-interface"}, {"vendorID", 0x0A0Au},
              {"productID", 0xF006u},    {"interfaceNumber", 5u},   {"usbSerial", "SN-0001"}};
}

// Agrees with interfaceRecord() in vendor, product and serial, but has its own registry ID, 99
// against 100.
Json deviceRecord() {
  return Json{{"registryEntryID", 99u},
              {"kind", "usb-device"},
              {"vendorID", 0x0A0Au},
              {"productID", 0xF006u},
              {"usbSerial", "SN-0001"}};
}

// Where a case patches both records alike, they still agree with each other, so the rule on the
// value itself must decide and not the comparison with the parent.
struct ResolveCase {
  const char* name;
  Json interfacePatch;  // JSON merge patch (null removes a key)
  Json parentPatch;
  bool resolves;
};

void PrintTo(const ResolveCase& test, std::ostream* out) { *out << test.name; }

class ResolveIdentityTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveIdentityTest, AppliesTheInterfaceAndParentRules) {
  const ResolveCase& test = GetParam();
  RecordRegistry registry;
  registry.records[kInterfaceEntry] = interfaceRecord();
  // A merge patch replaces the named keys, keeps the others, and removes a key whose patch value
  // is null.
  registry.records[kInterfaceEntry].merge_patch(test.interfacePatch);
  registry.records[kParentEntry] = deviceRecord();
  registry.records[kParentEntry].merge_patch(test.parentPatch);

  // An empty cancellation is allowed and cancels nothing.
  const auto identity = OstrelResolveLinkInterfaceIdentity(kInterfaceEntry, registry, {});

  EXPECT_EQ(identity.has_value(), test.resolves);
  // The caller's entry is never released; a parent that was handed out is
  // released exactly once.
  EXPECT_EQ(registry.releases[kInterfaceEntry], 0);
  // Written as a comparison because some cases fail before the parent is copied; both counts are
  // then 0.
  EXPECT_EQ(registry.releases[kParentEntry], registry.parentCopies);
}

// Must be an empty object and not a default Json: merging a null patch would replace the whole
// record with null.
const Json kNoPatch = Json::object();

// Signed 2570 equals 0x0A0A, so a positive signed number passes, while 5.0 is refused as a
// floating type. In SerialCountsUTF16Units the four bytes form one character that takes two UTF-16
// units; with 127 letters that makes 129 units, over the limit of 128, although there are only 128
// characters. ParentProductDiffers uses 0xF005, a valid product that is refused only because the
// interface says 0xF006.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolveIdentityTest,
    ::testing::Values(
        ResolveCase{"Sensor", kNoPatch, kNoPatch, true},
        ResolveCase{"Dock", {{"productID", 0xF005u}}, {{"productID", 0xF005u}}, true},
        ResolveCase{"SignedNumbersAbove0", {{"vendorID", 2570}, {"interfaceNumber", 5}}, {{"vendorID", 2570}}, true},
        ResolveCase{"Serial128Characters",
                    {{"usbSerial", std::string(128, 'A')}},
                    {{"usbSerial", std::string(128, 'A')}},
                    true},
        ResolveCase{"SerialCountsUTF16Units",
                    {{"usbSerial", "\xF0\x9F\x98\x80" + std::string(127, 'A')}},
                    {{"usbSerial", "\xF0\x9F\x98\x80" + std::string(127, 'A')}},
                    false},
        ResolveCase{"Serial129Characters",
                    {{"usbSerial", std::string(129, 'A')}},
                    {{"usbSerial", std::string(129, 'A')}},
                    false},
        ResolveCase{"EmptySerial", {{"usbSerial", ""}}, {{"usbSerial", ""}}, false},
        ResolveCase{"SerialNotAString", {{"usbSerial", 5}}, kNoPatch, false},
        ResolveCase{"NoSerial", {{"usbSerial", nullptr}}, kNoPatch, false},
        ResolveCase{"KindDevice", {{"kind", "usb-device"}}, kNoPatch, false},
        ResolveCase{"BooleanVendor", {{"vendorID", true}}, kNoPatch, false},
        ResolveCase{"NegativeVendor", {{"vendorID", -2570}}, kNoPatch, false},
        ResolveCase{"BooleanRegistryID", {{"registryEntryID", true}}, kNoPatch, false},
        ResolveCase{"NegativeRegistryID", {{"registryEntryID", -100}}, kNoPatch, false},
        ResolveCase{"ZeroRegistryID", {{"registryEntryID", 0u}}, kNoPatch, false},
        ResolveCase{"FloatingInterfaceNumber", {{"interfaceNumber", 5.0}}, kNoPatch, false},
        ResolveCase{"OtherVendor", {{"vendorID", 0x0A0Bu}}, {{"vendorID", 0x0A0Bu}}, false},
        ResolveCase{"OtherInterface", {{"interfaceNumber", 4u}}, kNoPatch, false},
        ResolveCase{"OtherProduct", {{"productID", 0xF007u}}, {{"productID", 0xF007u}}, false},
        ResolveCase{"ParentNotADevice", kNoPatch, {{"kind", "other"}}, false},
        ResolveCase{"ParentSerialDiffers", kNoPatch, {{"usbSerial", "SN-0002"}}, false},
        ResolveCase{"ParentWithoutSerial", kNoPatch, {{"usbSerial", nullptr}}, false},
        ResolveCase{"ParentVendorDiffers", kNoPatch, {{"vendorID", 0x0A0Bu}}, false},
        ResolveCase{"ParentProductDiffers", kNoPatch, {{"productID", 0xF005u}}, false},
        ResolveCase{"ParentSameRegistryID", kNoPatch, {{"registryEntryID", 100u}}, false},
        ResolveCase{"ParentBooleanRegistryID", kNoPatch, {{"registryEntryID", true}}, false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ResolveIdentity, BuildsTheRecordFromInterfaceAndParent) {
  RecordRegistry registry;
  registry.records[kInterfaceEntry] = interfaceRecord();
  registry.records[kParentEntry] = deviceRecord();
  const auto identity = OstrelResolveLinkInterfaceIdentity(kInterfaceEntry, registry, {});
  ASSERT_TRUE(identity);
  // 100 comes from the interface record and 99 from its parent.
  EXPECT_EQ(*identity, (OstrelLinkInterfaceIdentity{0xF006, 100, 99, "SN-0001"}));
  EXPECT_EQ(
      identity->toJSON(),
      (Json{{"productID", 0xF006}, {"registryEntryID", 100}, {"deviceRegistryEntryID", 99}, {"usbSerial", "SN-0001"}}));
}

TEST(ResolveIdentity, MissingEntryOrParentGivesNothing) {
  RecordRegistry registry;
  registry.records[kInterfaceEntry] = interfaceRecord();
  // Entry 0 is refused although the registry holds a good record under another handle.
  EXPECT_FALSE(OstrelResolveLinkInterfaceIdentity(0, registry, {}));
  EXPECT_FALSE(OstrelResolveLinkInterfaceIdentity(kInterfaceEntry, registry, {}));  // parent has no record
  registry.parent = 0;
  // The parent record now exists, so the only reason left to fail is the parent handle of 0.
  registry.records[kParentEntry] = deviceRecord();
  EXPECT_FALSE(OstrelResolveLinkInterfaceIdentity(kInterfaceEntry, registry, {}));
  EXPECT_EQ(registry.releases[kInterfaceEntry], 0);
}

// The cancellation is asked four times; a yes at any of them ends the
// resolution, and a parent already copied is still released once.
TEST(ResolveIdentity, CancellationAtEveryCheckpointEndsWithoutLeaks) {
  for (int cancelAt = 1; cancelAt <= 4; ++cancelAt) {
    SCOPED_TRACE(cancelAt);
    RecordRegistry registry;
    registry.records[kInterfaceEntry] = interfaceRecord();
    registry.records[kParentEntry] = deviceRecord();
    int asked = 0;
    // Answers yes at one question only, so code that ignored that answer would go on to resolve
    // and be caught.
    const OstrelLinkCancellation cancellation = [&] { return ++asked == cancelAt; };
    EXPECT_FALSE(OstrelResolveLinkInterfaceIdentity(kInterfaceEntry, registry, cancellation));
    // Nothing may be asked after the yes: with cancelAt 2, exactly two questions are expected.
    EXPECT_EQ(asked, cancelAt);
    EXPECT_EQ(registry.releases[kParentEntry], registry.parentCopies);
  }
  RecordRegistry registry;
  registry.records[kInterfaceEntry] = interfaceRecord();
  registry.records[kParentEntry] = deviceRecord();
  int asked = 0;
  // A fifth question would be answered yes. Success with a count of 4 fixes the number of checks,
  // and the link environment's test relies on it when it allows 8 for two kinds.
  EXPECT_TRUE(OstrelResolveLinkInterfaceIdentity(kInterfaceEntry, registry, [&] { return ++asked > 4; }));
  EXPECT_EQ(asked, 4);
}

TEST(PositiveRegistryNumber, AcceptsOnlyIntegersAboveZero) {
  // The JSON type counts as much as the value: true, 1.0 and "1" are refused although each could
  // be read as one. The largest 64-bit value must come back exactly, which it would not after
  // passing through a double or a signed integer.
  const struct {
    Json value;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {Json(1u), 1},
      {Json(std::uint64_t{0xFFFFFFFFFFFFFFFF}), 0xFFFFFFFFFFFFFFFF},
      {Json(std::int64_t{42}), 42},
      {Json(0u), std::nullopt},
      {Json(0), std::nullopt},
      {Json(-1), std::nullopt},
      {Json(true), std::nullopt},
      {Json(1.0), std::nullopt},
      {Json("1"), std::nullopt},
      {Json(nullptr), std::nullopt},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(positiveRegistryNumber(&test.value), test.expected) << test.value.dump();
  }
  // A null pointer is valid input and gives no number, so a lookup that found no member can be
  // passed straight in.
  EXPECT_EQ(positiveRegistryNumber(nullptr), std::nullopt);
}

TEST(LinkSnapshotPair, RequiresDockThenSensorWithDistinctUsableEntries) {
  // The position carries the meaning: index 0 must be the dock and index 1 the sensor.
  const OstrelLinkSnapshot good{OstrelLinkInterfaceIdentity{0xF005, 10, 9, "DOCK"},
                                OstrelLinkInterfaceIdentity{0xF006, 20, 19, "SENSOR"}};
  EXPECT_TRUE(isValidLinkSnapshotPair(good));

  auto swapped = good;
  // Both entries remain valid in themselves; only their order is wrong.
  std::swap(swapped[0], swapped[1]);
  EXPECT_FALSE(isValidLinkSnapshotPair(swapped));
  auto sameID = good;
  // 10 is already the dock's ID, so the two entries could not be told apart.
  sameID[1].registryEntryID = 10;
  EXPECT_FALSE(isValidLinkSnapshotPair(sameID));
  auto zeroID = good;
  zeroID[0].registryEntryID = 0;
  EXPECT_FALSE(isValidLinkSnapshotPair(zeroID));
  auto badSerial = good;
  // A lone 0xC3 starts a two-byte UTF-8 character that never ends. The serial is neither empty nor
  // too long, so it fails as malformed text.
  badSerial[1].usbSerial = "\xC3";
  EXPECT_FALSE(isValidLinkSnapshotPair(badSerial));
}

TEST(LinkTransferOutcome, SeparatesTimeoutsWithAndWithoutData) {
  Error timeout;
  failUSBHost(&timeout, USBHostErrorCode::Timeout);
  Error stall;
  failUSBHost(&stall, USBHostErrorCode::Stall);
  Error foreign;
  // Carries the same code number as a host timeout but another domain, so the code alone must not
  // decide.
  fail(&foreign, "elsewhere", static_cast<int>(USBHostErrorCode::Timeout), "not ours");

  EXPECT_EQ(classifyLinkTransfer(true, 8, Error{}), LinkTransferOutcome::Success);
  EXPECT_EQ(classifyLinkTransfer(false, 0, timeout), LinkTransferOutcome::Timeout);
  // The 100 bytes already moved are the only difference from the plain timeout above.
  EXPECT_EQ(classifyLinkTransfer(false, 100, timeout), LinkTransferOutcome::TimeoutWithPartialData);
  EXPECT_EQ(classifyLinkTransfer(false, 0, stall), LinkTransferOutcome::Stall);
  EXPECT_EQ(classifyLinkTransfer(false, 0, foreign), LinkTransferOutcome::OtherFailure);
  // A failed transfer with an empty error still needs a class and falls into the general one.
  EXPECT_EQ(classifyLinkTransfer(false, 0, Error{}), LinkTransferOutcome::OtherFailure);
  // failUSBHost() must also fill in the standard message for the code, not just domain and number.
  EXPECT_EQ(timeout.message, usbHostErrorMessage(USBHostErrorCode::Timeout));
}

}  // namespace
}  // namespace ostrel
