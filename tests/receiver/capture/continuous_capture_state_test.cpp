/*
 * Drives the continuous-capture state machine through its cycle: install the reader, announce the
 * cycle, receive the acknowledgement, grant Ready, observe exposure and transfer, then cross the
 * boundary into the next cycle. Helpers build the stages in that order and the tests branch off
 * from them. The first failure latches in the state, so each scenario starts from its own object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/evidence_names.h"
#include "receiver/capture/continuous_capture_state.h"

namespace ostrel {
namespace {

// Failures are compared by their full text, so rewording a message in the state class must be
// matched here.
constexpr const char* kExcessive = "Unexpected or excessive continuous-capture acknowledgement.";
constexpr const char* kUnknown = "Unknown continuous-capture control message.";
constexpr const char* kNoBoundary = "No unambiguous validated boundary is available for another capture.";
constexpr const char* kEarlyExposure = "Exposure arrived before the next capture was safely prepared.";
constexpr const char* kEarlyBytes = "Image bytes arrived before a prepared and verified Ready capture.";
constexpr const char* kSensorError = "Sensor error invalidated continuous capture.";

// Passes an explicit length, so an empty string becomes a zero-length read. The result is false
// when the state refuses the bytes.
bool feed(OstrelContinuousCaptureState& state, const std::string& bytes) {
  return state.consumeControlBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// An empty result stands for no failure, which lets the tables use "" for the good rows.
std::string failureText(const OstrelContinuousCaptureState& state) {
  return state.failure() ? state.failure()->message : "";
}

// A cycle-1 state with the reader installed and the cycle announced.
OstrelContinuousCaptureState announcedFirstCycle() {
  OstrelContinuousCaptureState state;
  state.installReader();
  // Must precede any feed: without it even a correct NEXT is refused as excessive. The state still
  // counts as docked at this point.
  state.allowAcknowledgement();
  return state;
}

// A cycle-1 state that is Ready (undocked, acknowledged, granted).
OstrelContinuousCaptureState readyFirstCycle() {
  OstrelContinuousCaptureState state = announcedFirstCycle();
  // The undock has to come before the grant, which is refused while the sensor is in the dock.
  state.setDocked(false);
  EXPECT_TRUE(feed(state, "NEXT\n"));
  EXPECT_TRUE(state.grantInitialReadyWithIdentityContinuity(true));
  return state;
}

// Length is judged before content, and a chunk is judged as a whole. "NEXT\r" has five wrong bytes
// and is unknown, while "NEXT\r\n" has six and is excessive. "NEXT\nN" in one chunk acknowledges
// nothing, but a second NEXT in its own chunk fails after the first has been accepted, so
// acknowledged stays true.
TEST(ContinuousAcknowledgement, ParsesTheFiveBytesOncePerCycle) {
  struct Case {
    std::vector<std::string> chunks;
    bool announced;
    bool acknowledged;
    const char* failure;
  } cases[] = {
      {{"NEXT\n"}, true, true, ""},
      {{"NE", "XT\n"}, true, true, ""},
      {{"N", "E", "X", "T", "\n"}, true, true, ""},
      {{"", "NEXT\n"}, true, true, ""},
      {{"NEXT\nN"}, true, false, kExcessive},
      {{"NEXT\r"}, true, false, kUnknown},
      {{"NEXT\r\n"}, true, false, kExcessive},
      {{"NEXT\n", "NEXT\n"}, true, true, kExcessive},
      {{"NEXT\n", ""}, true, true, ""},
      {{"next\n"}, true, false, kUnknown},
      {{"NEXT\n"}, false, false, kExcessive},  // before the cycle was announced
  };
  for (const Case& c : cases) {
    OstrelContinuousCaptureState state;
    state.installReader();
    if (c.announced) state.allowAcknowledgement();
    // The result is ignored because some rows fail on purpose; the acknowledged flag and the
    // failure text are checked afterwards.
    for (const std::string& chunk : c.chunks) feed(state, chunk);
    EXPECT_EQ(state.acknowledged, c.acknowledged) << c.chunks.front();
    EXPECT_EQ(failureText(state), c.failure) << c.chunks.front();
  }
}

TEST(ContinuousAcknowledgement, EndOfPipeAndFailureLatch) {
  OstrelContinuousCaptureState state = announcedFirstCycle();
  state.controlChannelClosed();
  EXPECT_EQ(failureText(state), "The capture controller disconnected; reception cannot continue safely.");
  EXPECT_FALSE(feed(state, ""));  // nothing is accepted after a failure, not even nothing
  // A later reason must not overwrite the first one, which names the real cause.
  state.invalidateWithDescription("later");
  EXPECT_EQ(failureText(state), "The capture controller disconnected; reception cannot continue safely.");
  EXPECT_EQ(state.failure()->domain, OstrelContinuousCaptureErrorDomain);
  EXPECT_EQ(state.failure()->code, 1);
}

TEST(ContinuousReady, FirstCycleGrantNeedsUndockReaderAndAcknowledgement) {
  OstrelContinuousCaptureState docked = announcedFirstCycle();
  feed(docked, "NEXT\n");
  EXPECT_FALSE(docked.grantInitialReadyWithIdentityContinuity(true));  // still in the dock

  OstrelContinuousCaptureState unacknowledged = announcedFirstCycle();
  unacknowledged.setDocked(false);
  EXPECT_FALSE(unacknowledged.grantInitialReadyWithIdentityContinuity(true));

  // Everything else needed for the grant is in place, so the false identity argument alone is
  // tested. It also records a failure instead of merely refusing.
  OstrelContinuousCaptureState changed = announcedFirstCycle();
  changed.setDocked(false);
  feed(changed, "NEXT\n");
  EXPECT_FALSE(changed.grantInitialReadyWithIdentityContinuity(false));
  EXPECT_EQ(failureText(changed), "The live dock or sensor identity changed.");

  OstrelContinuousCaptureState ready = readyFirstCycle();
  // Ready lasts as long as the status still carries 0x0020; a status of zero withdraws it without
  // a new exposure.
  ready.observeStatusFlags(0x0020, 0);
  EXPECT_TRUE(ready.readyGranted);
  ready.observeStatusFlags(0x0000, 0);
  EXPECT_FALSE(ready.readyGranted);

  OstrelContinuousCaptureState redocked = readyFirstCycle();
  redocked.setDocked(true);
  EXPECT_FALSE(redocked.readyGranted);
}

TEST(ContinuousReady, ExposureEvidenceOutsideReadyInvalidates) {
  OstrelContinuousCaptureState statusFirst = announcedFirstCycle();
  // The flag 0x0001 counts as exposure evidence. It is recorded even though arriving before Ready
  // also invalidates the capture.
  statusFirst.observeStatusFlags(0x0001, 0);
  EXPECT_EQ(failureText(statusFirst), kEarlyExposure);
  EXPECT_TRUE(statusFirst.exposureEvidenceObserved);

  OstrelContinuousCaptureState bytesFirst = announcedFirstCycle();
  // A count of zero is no evidence, so polling before Ready does no harm. The first nonzero count
  // does invalidate.
  bytesFirst.observeImageByteCount(0);
  EXPECT_FALSE(bytesFirst.failure().has_value());
  bytesFirst.observeImageByteCount(244);
  EXPECT_EQ(failureText(bytesFirst), kEarlyBytes);

  OstrelContinuousCaptureState sensorError = readyFirstCycle();
  // The second argument is the error word. A nonzero value fails the capture even though the
  // status flags still say Ready.
  sensorError.observeStatusFlags(0x0020, 0x0004);
  EXPECT_EQ(failureText(sensorError), kSensorError);
  sensorError.observeStatusFlags(0x0400, 0);  // evidence is still recorded after the failure
  EXPECT_TRUE(sensorError.exposureEvidenceObserved);
  EXPECT_EQ(failureText(sensorError), kSensorError);
}

// Drives a Ready first cycle through exposure, transfer and the boundary.
OstrelContinuousCaptureState secondCycleArmed() {
  OstrelContinuousCaptureState state = readyFirstCycle();
  // Exposure uses up the grant: readyGranted drops as exposureObserved is set, and 0x0800 then
  // marks the transfer as complete.
  state.observeStatusFlags(0x0001, 0);
  EXPECT_TRUE(state.exposureObserved);
  EXPECT_FALSE(state.readyGranted);
  state.observeStatusFlags(0x0800, 0);
  EXPECT_TRUE(state.transferCompletedObserved);
  // Moves the index from 1 to 2 and carries the finished transfer over as
  // previousTransferCompleted, which belongs to the cycle just left.
  EXPECT_TRUE(state.beginNextCycleWithValidatedBoundary(true));
  EXPECT_EQ(state.captureIndex, 2u);
  EXPECT_TRUE(state.previousTransferCompleted);
  // The new cycle repeats the whole handshake. NEXT is accepted again here, whereas a second one
  // within the same cycle would be excessive. The state is returned acknowledged but not yet
  // granted.
  state.installReader();
  state.allowAcknowledgement();
  EXPECT_TRUE(feed(state, "NEXT\n"));
  return state;
}

TEST(ContinuousReady, LaterCyclesNeedAPostTransferReadyStatus) {
  OstrelContinuousCaptureState state = secondCycleArmed();
  // 0x0820 combines 0x0800 with the Ready flag 0x0020. The sensor is still reporting the old
  // transfer, so the Ready flag does not count until 0x0800 clears.
  state.observeStatusFlags(0x0820, 0);  // 0x0800 is inside the mask: not yet Ready again
  EXPECT_FALSE(state.postTransferReady);
  EXPECT_FALSE(state.grantNextReadyWithIdentityContinuity(true));
  state.observeStatusFlags(0x0020, 0);
  EXPECT_TRUE(state.postTransferReady);
  EXPECT_TRUE(state.grantNextReadyWithIdentityContinuity(true));
  // Losing the Ready flag withdraws both the post-transfer mark and the grant that rested on it.
  state.observeStatusFlags(0x0000, 0);
  EXPECT_FALSE(state.postTransferReady);
  EXPECT_FALSE(state.readyGranted);
}

TEST(ContinuousReady, DisconnectAfterTheFirstExposureBlocksEveryLaterGrant) {
  // Before any exposure a wireless disconnect is tolerated and the existing grant stays.
  OstrelContinuousCaptureState beforeExposure = readyFirstCycle();
  beforeExposure.observeWirelessDisconnect();
  EXPECT_FALSE(beforeExposure.disconnectedAfterExposure);
  EXPECT_TRUE(beforeExposure.readyGranted);

  // The exposure happened in cycle 1, yet it still counts after the boundary although cycle 2 has
  // none of its own.
  OstrelContinuousCaptureState state = secondCycleArmed();
  state.observeWirelessDisconnect();
  // In the previous test this status was enough for a grant, so the refusal below comes from the
  // disconnect.
  state.observeStatusFlags(0x0020, 0);
  EXPECT_TRUE(state.disconnectedAfterExposure);
  EXPECT_FALSE(state.grantNextReadyWithIdentityContinuity(true));
}

TEST(ContinuousBoundary, AdvancesOnlyOverAValidatedCompleteCycle) {
  OstrelContinuousCaptureState pending = readyFirstCycle();
  pending.observeStatusFlags(0x0001, 0);
  // The fields are set directly because feeding bytes could not undo an acknowledgement already
  // given in this cycle. A length of 2 stands for two of the five bytes.
  pending.acknowledged = false;  // as if a new cycle's "NE" were half read
  pending.controlPrefixLength = 2;
  EXPECT_FALSE(pending.beginNextCycleWithValidatedBoundary(true));
  EXPECT_EQ(failureText(pending), kNoBoundary);

  // Ready but never exposed: there is no finished image to put a boundary behind, even if the
  // caller vouches for it.
  OstrelContinuousCaptureState noExposure = readyFirstCycle();
  EXPECT_FALSE(noExposure.beginNextCycleWithValidatedBoundary(true));
  EXPECT_EQ(failureText(noExposure), kNoBoundary);

  OstrelContinuousCaptureState last = readyFirstCycle();
  last.observeStatusFlags(0x0001, 0);
  // Setting the index directly avoids driving all the cycles. One more step would pass the
  // maximum.
  last.captureIndex = protocol::kMaximumCycles;
  EXPECT_FALSE(last.beginNextCycleWithValidatedBoundary(true));
  EXPECT_EQ(failureText(last), kNoBoundary);
}

TEST(ContinuousBoundary, CompletionIsConfirmedOncePerCycleInOrder) {
  OstrelContinuousCaptureState state = secondCycleArmed();
  // Crossing the boundary does not itself confirm the earlier capture; that takes a separate call.
  EXPECT_FALSE(state.previousCapturesCompleted());
  // Cycle 2 is the current one and cannot be confirmed yet. Index 1 is accepted once, and the
  // repeat is refused without raising the count above 1.
  EXPECT_FALSE(state.confirmPreviousCaptureCompletedAtIndex(2));
  EXPECT_TRUE(state.confirmPreviousCaptureCompletedAtIndex(1));
  EXPECT_FALSE(state.confirmPreviousCaptureCompletedAtIndex(1));
  EXPECT_EQ(state.completedCaptureCount, 1u);
  EXPECT_TRUE(state.previousCapturesCompleted());
}

}  // namespace
}  // namespace ostrel
