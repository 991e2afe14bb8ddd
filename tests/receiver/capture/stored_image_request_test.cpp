// The stored-image request guard on its own: which observations allow the one
// 0x72 claim, which ones end the run, and how its acceptance is judged.

#include "receiver/capture/stored_image_request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace ostrel {
namespace {

// Every sound observation is stamped 100.0 and the sound claim is made at 100.5, so the status is
// half a second old unless a row moves one of the two.
constexpr double kObservedAt = 100.0;
// The generations rise in the order flags 4, status 5, next request 6. A sensor status that
// started in generation 4 is therefore older than the minimum of 5 the claim asks for, and 6 is
// the number the claim takes for itself.
constexpr std::uint64_t kFlagsGeneration = 4;
constexpr std::uint64_t kStatusGeneration = 5;
constexpr std::uint64_t kNextGeneration = 6;

constexpr const char* kConditionsMessage =
    "Stored-image retrieval needs fresh matching identity, connected status, and error-free ImageInXRam Ready.";
constexpr const char* kReplyMessage = "Stored-image request acknowledgment was rejected, duplicate, or unassociated.";
constexpr const char* kAuthorityMessage = "Stored-image request authority changed before submission.";

// A zero for `matched` stands for a frame tied to no request, as with notifications. The
// acceptance tests depend on this: a 0x72 reply with `matched` 0 is unassociated even when its
// `started` value is the claimed generation.
OstrelCommandFrame frame(std::uint32_t command, std::vector<std::uint8_t> payload, std::uint64_t started = 0,
                         std::uint64_t matched = 0) {
  return OstrelCommandFrame{command, std::move(payload), started, matched};
}

// The text must not exceed 16 characters, because the copy does not check the length. "S0000001"
// fills the first eight bytes and leaves eight pad bytes, which is the part the serial comparison
// is sensitive to.
std::vector<std::uint8_t> text16(const std::string& text, char pad) {
  std::vector<std::uint8_t> bytes(16, static_cast<std::uint8_t>(pad));
  std::copy(text.begin(), text.end(), bytes.begin());
  return bytes;
}

// Each word goes out low byte first, so 0x0224 with an error word of 0 becomes 24 02 00 00. Both
// status frames need exactly these four bytes; the wrong-length rows build their payloads by hand
// instead.
std::vector<std::uint8_t> word16s(std::uint16_t first, std::uint16_t second) {
  return {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(first >> 8), static_cast<std::uint8_t>(second),
          static_cast<std::uint8_t>(second >> 8)};
}

OstrelCommandFrame serialNotification(char pad = ' ') { return frame(0xA2, text16("S0000001", pad)); }
OstrelCommandFrame dockFlags(std::uint16_t flags, std::uint16_t errors = 0) {
  return frame(0x3F, word16s(flags, errors), kFlagsGeneration, kFlagsGeneration);
}
// Unlike the dock flags, this frame is matched to no request. `started` alone tells whether the
// status is recent enough, so a row can make it outdated by passing `kStatusGeneration - 1`.
OstrelCommandFrame sensorStatus(std::uint16_t flags, std::uint16_t errors = 0,
                                std::uint64_t started = kStatusGeneration) {
  return frame(0xB1, word16s(flags, errors), started, 0);
}

// What a session sees just before a sound claim: the sensor's serial over
// the link, a connected dock and the sensor's stored-image Ready, all fresh.
void observeReadyForRetrieval(OstrelStoredImageRequest& request) {
  request.observeFrame(serialNotification(), kObservedAt);
  // 0x0022 is the connected state. The tables use 0x0021 for a dock that is still scanning and
  // 0x0020 for a link that has gone down.
  request.observeFrame(dockFlags(0x0022), kObservedAt);
  // 0x0224 is 0x0024 plus the 0x0200 bit. Without that bit the sensor is Ready but reports no
  // stored image, and the claim is refused.
  request.observeFrame(sensorStatus(0x0224), kObservedAt);
}

// Only the fields that must be set for a claim are filled in. The rest (docked, signal recorded,
// outstanding request, pending bytes and so on) keep their defaults, which have to permit the
// claim; the refusal rows switch them on one at a time.
OstrelStoredImageRequestConditions soundConditions() {
  OstrelStoredImageRequestConditions c;
  c.identityValid = true;
  c.readerInstalled = true;
  c.minimumStatusGeneration = kStatusGeneration;
  c.nextRequestGeneration = kNextGeneration;
  c.now = kObservedAt + 0.5;
  return c;
}

const std::vector<std::uint8_t> kRequestFrame = {0x72, 0x00, 0x00, 0x00, 0x04, 0x00,
                                                 0x00, 0x00, 0xa5, 0x00, 0x00, 0x04};

// An empty string means that no failure is latched, so a table row with an empty message also
// asserts that the guard is still free of failure.
std::string failureText(const OstrelStoredImageRequest& request) {
  return request.failure() != nullptr ? request.failure()->message : "";
}

TEST(StoredImageRequestGuard, SoundClaimBuildsTheTwelveByteRequestOnce) {
  OstrelStoredImageRequest request("S0000001");
  observeReadyForRetrieval(request);
  const auto claimed = request.claimRequestWithConditions(soundConditions());
  ASSERT_TRUE(claimed.has_value()) << failureText(request);
  EXPECT_EQ(*claimed, kRequestFrame);
  EXPECT_TRUE(request.requestAttempted());
  EXPECT_EQ(request.requestGeneration(), kNextGeneration);
  EXPECT_EQ(request.failure(), nullptr);

  // The conditions are the same sound ones as before, so the refusal comes purely from the earlier
  // claim. The repeat also latches a failure where there was none.
  EXPECT_FALSE(request.claimRequestWithConditions(soundConditions()).has_value());
  EXPECT_EQ(failureText(request), "A stored-image request cannot be repeated in this operation.");
}

// Each row spoils one fact of an otherwise sound claim; the claim is refused
// and the first failure latched says why.
TEST(StoredImageRequestGuard, ClaimIsRefusedUnlessEveryFactHolds) {
  using Observe = std::function<void(OstrelStoredImageRequest&)>;
  using Adjust = std::function<void(OstrelStoredImageRequestConditions&)>;
  // `observe` changes what the guard has seen and `adjust` changes what the caller reports at the
  // claim. Most rows use one and leave the other as a no-op, so a refusal can be traced to a
  // single fact.
  struct Row {
    const char* name;
    Observe observe;  // after the sound observations
    Adjust adjust;
    std::string message;
  };
  const Observe none = [](OstrelStoredImageRequest&) {};
  const Adjust same = [](OstrelStoredImageRequestConditions&) {};
  // An observation that is an offence in itself, such as an error word, ends with its own message.
  // Facts that merely fall short, such as a missing bit, an old status or a wrong caller
  // condition, end with the general conditions message. A NaN time has to be refused explicitly,
  // since ordinary comparisons with NaN are false.
  const std::vector<Row> rows = {
      {"status 3.1 s old", none, [](auto& c) { c.now = kObservedAt + 3.1; }, kConditionsMessage},
      {"status seen after now", none, [](auto& c) { c.now = kObservedAt - 0.1; }, kConditionsMessage},
      {"time not finite", none, [](auto& c) { c.now = std::nan(""); }, kConditionsMessage},
      {"Ready without the stored-image bit", [](auto& r) { r.observeFrame(sensorStatus(0x0024), kObservedAt); }, same,
       kConditionsMessage},
      {"status from before the latest status request",
       [](auto& r) { r.observeFrame(sensorStatus(0x0224, 0, kStatusGeneration - 1), kObservedAt); }, same,
       kConditionsMessage},
      {"no status request made", none, [](auto& c) { c.minimumStatusGeneration = 0; }, kConditionsMessage},
      {"serial padded with NUL bytes", [](auto& r) { r.observeFrame(serialNotification('\0'), kObservedAt); }, same,
       "Wireless sensor identity does not match the docked sensor."},
      {"another sensor's serial", [](auto& r) { r.observeFrame(frame(0xA2, text16("S0000002", ' ')), kObservedAt); },
       same, "Wireless sensor identity does not match the docked sensor."},
      {"dock scanning, not connected", [](auto& r) { r.observeFrame(dockFlags(0x0021), kObservedAt); }, same,
       kConditionsMessage},
      {"dock error word", [](auto& r) { r.observeFrame(dockFlags(0x0022, 0x0001), kObservedAt); }, same,
       "Dock reports an error during stored-image retrieval."},
      {"dock status of the wrong length",
       [](auto& r) {
         // Three bytes cannot hold both the flag word and the error word, so the frame is refused
         // although its first word would read as connected.
         r.observeFrame(frame(0x3F, {0x22, 0, 0}, kFlagsGeneration, kFlagsGeneration), kObservedAt);
       },
       same, "Invalid dock status during stored-image retrieval."},
      {"sensor error word", [](auto& r) { r.observeFrame(sensorStatus(0x0224, 0x0008), kObservedAt); }, same,
       "Sensor reports an error during stored-image retrieval."},
      {"exposure flag", [](auto& r) { r.observeFrame(sensorStatus(0x0225), kObservedAt); }, same,
       "Unexpected exposure evidence during stored-image retrieval."},
      {"transfer already active", [](auto& r) { r.observeFrame(sensorStatus(0x0624), kObservedAt); }, same,
       "Image transfer was already active before the stored-image request."},
      {"sensor status of the wrong length",
       [](auto& r) {
         // 0xB0 is judged as a sensor status just like 0xB1. Its two bytes hold the sound flags
         // 0x0224 but no error word, so the length alone spoils it.
         r.observeFrame(frame(0xB0, {0x24, 0x02}), kObservedAt);
       },
       same, "Invalid sensor status during stored-image retrieval."},
      {"0x72 reply before the request", [](auto& r) { r.observeFrame(frame(0x72, {5}), kObservedAt); }, same,
       kReplyMessage},
      {"wireless disconnection", [](auto& r) { r.observeFrame(frame(0x81, {}), kObservedAt); }, same,
       "Wireless disconnection during stored-image retrieval."},
      {"image bytes before the claim", [](auto& r) { r.observeImageByteCount(16); }, same,
       "Unexpected image bytes preceded the stored-image request."},
      {"invalid observation time", [](auto& r) { r.observeFrame(frame(0x90, {80}), -1.0); }, same,
       "Invalid stored-image observation time."},
      {"sensor docked", none, [](auto& c) { c.docked = true; }, kConditionsMessage},
      {"identity no longer valid", none, [](auto& c) { c.identityValid = false; }, kConditionsMessage},
      {"reader not installed", none, [](auto& c) { c.readerInstalled = false; }, kConditionsMessage},
      {"signal recorded", none, [](auto& c) { c.signalRecorded = true; }, kConditionsMessage},
      {"stream reception-only", none, [](auto& c) { c.receptionOnly = true; }, kConditionsMessage},
      {"request outstanding", none, [](auto& c) { c.requestOutstanding = true; }, kConditionsMessage},
      {"partial reply pending", none, [](auto& c) { c.pendingCommandBytes = 3; }, kConditionsMessage},
      {"image stream bytes", none, [](auto& c) { c.imageStreamBytes = 1; }, kConditionsMessage},
      {"generations exhausted", none, [](auto& c) { c.nextRequestGeneration = 0; }, kConditionsMessage},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh guard per row is essential: failures stay latched, so a shared one would report the
    // first row's message for all later rows.
    OstrelStoredImageRequest request("S0000001");
    observeReadyForRetrieval(request);
    row.observe(request);
    OstrelStoredImageRequestConditions conditions = soundConditions();
    row.adjust(conditions);
    EXPECT_FALSE(request.claimRequestWithConditions(conditions).has_value());
    // A refused claim does not count as an attempt, which keeps "never asked" distinct from "asked
    // and failed".
    EXPECT_FALSE(request.requestAttempted());
    // For rows that fail while observing, this also shows that the later claim does not replace
    // the latched message with the general one.
    EXPECT_EQ(failureText(request), row.message);
  }
}

TEST(StoredImageRequestGuard, StatusExactlyThreeSecondsOldIsStillFresh) {
  OstrelStoredImageRequest request("S0000001");
  observeReadyForRetrieval(request);
  OstrelStoredImageRequestConditions conditions = soundConditions();
  // The age limit includes its end point: 103.0 - 100.0 is exactly 3.0 in floating point and
  // passes, while the 3.1 s row above is refused.
  conditions.now = kObservedAt + 3.0;
  EXPECT_TRUE(request.claimRequestWithConditions(conditions).has_value()) << failureText(request);
}

TEST(StoredImageRequestGuard, OnlyAnExactSerialCanBeGuarded) {
  // The accepted form is a capital S and seven digits. These have one digit too few, one too many,
  // a lower-case S, a letter among the digits, and nothing at all.
  for (const char* serial : {"S000001", "S00000001", "s0000001", "S000000A", ""}) {
    SCOPED_TRACE(serial);
    OstrelStoredImageRequest request(serial);
    // The failure is already latched by the constructor, before any frame is observed, and the
    // sound observations that follow do not clear it.
    EXPECT_EQ(failureText(request), "Stored-image retrieval requires an exact sensor serial.");
    observeReadyForRetrieval(request);
    EXPECT_FALSE(request.claimRequestWithConditions(soundConditions()).has_value());
  }
}

// After a sound claim: what counts as the dock's acceptance, and what ends
// the run instead.
TEST(StoredImageRequestGuard, AcceptanceIsOneByteFiveForTheClaimedGeneration) {
  // `accepted` and `message` are checked separately because a reply can be accepted and the run
  // still fail afterwards.
  struct Row {
    const char* name;
    std::vector<OstrelCommandFrame> replies;
    bool accepted;
    std::string message;
  };
  // Acceptance takes a payload of exactly one byte, 5, matched to generation 6. Each refused reply
  // breaks one part of that: another value, no match, or a second byte. In the duplicate row the
  // first reply is accepted and stays so, while the second latches the failure.
  const std::vector<Row> rows = {
      {"accepted", {frame(0x72, {5}, kNextGeneration, kNextGeneration)}, true, ""},
      {"accepted, then a duplicate",
       {frame(0x72, {5}, kNextGeneration, kNextGeneration), frame(0x72, {5}, kNextGeneration, 0)},
       true,
       kReplyMessage},
      {"refused", {frame(0x72, {0}, kNextGeneration, kNextGeneration)}, false, kReplyMessage},
      {"unassociated", {frame(0x72, {5}, kNextGeneration, 0)}, false, kReplyMessage},
      {"two bytes", {frame(0x72, {5, 5}, kNextGeneration, kNextGeneration)}, false, kReplyMessage},
      {"link down after the claim",
       {dockFlags(0x0020)},
       false,
       "Wireless connection changed during stored-image retrieval."},
      {"disconnect after the claim", {frame(0x81, {})}, false, "Wireless disconnection during stored-image retrieval."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OstrelStoredImageRequest request("S0000001");
    observeReadyForRetrieval(request);
    ASSERT_TRUE(request.claimRequestWithConditions(soundConditions()).has_value());
    // The replies arrive at 101.0, after the claim at 100.5. The same 0x72 frame observed before a
    // claim is a failure by itself.
    for (const OstrelCommandFrame& reply : row.replies) request.observeFrame(reply, kObservedAt + 1.0);
    EXPECT_EQ(request.requestAccepted(), row.accepted);
    EXPECT_EQ(failureText(request), row.message);
  }
}

TEST(StoredImageRequestGuard, TransferAfterTheClaimIsExpected) {
  OstrelStoredImageRequest request("S0000001");
  observeReadyForRetrieval(request);
  ASSERT_TRUE(request.claimRequestWithConditions(soundConditions()).has_value());
  // A count of zero is not evidence of a transfer, so a caller may report the byte count before
  // anything has arrived.
  request.observeImageByteCount(0);
  EXPECT_FALSE(request.transferObserved());
  // 0x0624 is the sound 0x0224 plus 0x0400. Before the claim this very status is refused as an
  // already active transfer; after it, the status marks the transfer as observed.
  request.observeFrame(sensorStatus(0x0624, 0, kNextGeneration), kObservedAt + 1.0);
  EXPECT_TRUE(request.transferObserved());
  request.observeImageByteCount(4096);
  // Bit 0x0001, which turns the sound status into the exposure row's 0x0225, is clear in both
  // statuses here, so no exposure is recorded.
  request.observeFrame(sensorStatus(0x0A14, 0, kNextGeneration), kObservedAt + 2.0);
  // No 0x72 reply was fed in, so a transfer that shows up ahead of the acceptance does not fail
  // the guard.
  EXPECT_EQ(request.failure(), nullptr);
  EXPECT_FALSE(request.unexpectedExposureObserved());
}

// Revalidation is the second look, between claiming the request and submitting it. It holds while
// the claimed generation is the registered one, no reply or image byte has come in, and the claim
// conditions are still met.
TEST(StoredImageRequestGuard, RevalidationHoldsOnlyForTheUntouchedClaim) {
  struct Row {
    const char* name;
    std::function<void(OstrelStoredImageRequest&, OstrelStoredImageRequestConditions&)> change;
    bool holds;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"unchanged", [](auto&, auto&) {}, true, ""},
      {"another generation registered", [](auto&, auto& c) { c.nextRequestGeneration = kNextGeneration + 1; }, false,
       kAuthorityMessage},
      {"already accepted",
       [](auto& r, auto&) { r.observeFrame(frame(0x72, {5}, kNextGeneration, kNextGeneration), kObservedAt); }, false,
       kAuthorityMessage},
      {"already transferring", [](auto& r, auto&) { r.observeImageByteCount(8); }, false, kAuthorityMessage},
      {"status went stale meanwhile", [](auto&, auto& c) { c.now = kObservedAt + 3.5; }, false, kConditionsMessage},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OstrelStoredImageRequest request("S0000001");
    observeReadyForRetrieval(request);
    ASSERT_TRUE(request.claimRequestWithConditions(soundConditions()).has_value());
    // The next generation is still 6 here, equal to the one claimed. Passing 7 means that some
    // other request was registered, and the claim loses its authority.
    OstrelStoredImageRequestConditions registered = soundConditions();
    row.change(request, registered);
    // The stale row shows that freshness is measured again: at 103.5 the status is 3.5 s old,
    // though it was 0.5 s old when claimed.
    EXPECT_EQ(request.revalidateClaimWithConditions(registered), row.holds);
    EXPECT_EQ(failureText(request), row.message);
  }

  // Sound observations and conditions are not enough without a preceding claim, and the message is
  // the authority one rather than the conditions one.
  OstrelStoredImageRequest unclaimed("S0000001");
  observeReadyForRetrieval(unclaimed);
  EXPECT_FALSE(unclaimed.revalidateClaimWithConditions(soundConditions()));
  EXPECT_EQ(failureText(unclaimed), kAuthorityMessage);
}

}  // namespace
}  // namespace ostrel
