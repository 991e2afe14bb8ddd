/*
 * Pins down three rule sets for continuous capture: whether the dock and sensor are still the ones
 * the session began with, when an idle redock or a wireless search may end, and when a wait has
 * lasted too long. The identity epoch and the timing record carry state from call to call, so the
 * order of calls in their tests matters. The other two rules are plain functions, checked by
 * changing arguments from an accepted set.
 */
#include <gtest/gtest.h>

#include <string>

#include "receiver/capture/capture_timing.h"
#include "receiver/capture/continuous_capture_rules.h"
#include "receiver/capture/continuous_identity_epoch.h"

namespace ostrel {
namespace {

TEST(ContinuousIdentityEpoch, FollowsDepartureAndRefusesAnyOtherChange) {
  // A zero dock ID makes the epoch invalid from construction, even with a nonzero sensor ID.
  OstrelContinuousIdentityEpoch unset(0, 7);
  EXPECT_FALSE(unset.valid());

  OstrelContinuousIdentityEpoch epoch(10, 20);
  EXPECT_TRUE(epoch.observeDockEntryID(10, 1, 20, 1, true));
  // Sensor ID 0 with count 0 is read as a departure, not as a changed identity, so the epoch stays
  // valid.
  EXPECT_TRUE(epoch.observeDockEntryID(10, 1, 0, 0, true));  // sensor lifted
  EXPECT_TRUE(epoch.sensorDeparted());
  // A reattached sensor may return under a new entry ID, here 99 instead of 20. The dock ID must
  // still be 10 and the last argument, the serial match, must be true.
  EXPECT_TRUE(epoch.isSameSensorReattachmentWithDockEntryID(10, 1, 99, 1, true));
  EXPECT_FALSE(epoch.isSameSensorReattachmentWithDockEntryID(10, 1, 99, 1, false));
  EXPECT_FALSE(epoch.isSameSensorReattachmentWithDockEntryID(11, 1, 99, 1, true));
  EXPECT_FALSE(epoch.observeDockEntryID(10, 1, 20, 1, true));  // a departed sensor never matches again
  EXPECT_FALSE(epoch.valid());
  EXPECT_FALSE(epoch.observeDockEntryID(10, 1, 0, 0, true));  // invalid is terminal

  // Each refusal gets a fresh epoch, because an invalid one would refuse whatever it was given.
  OstrelContinuousIdentityEpoch twoDocks(10, 20);
  EXPECT_FALSE(twoDocks.observeDockEntryID(10, 2, 20, 1, true));
  OstrelContinuousIdentityEpoch otherSerial(10, 20);
  EXPECT_FALSE(otherSerial.observeDockEntryID(10, 1, 20, 1, false));
}

TEST(ContinuousCaptureRules, IdleRedockAndWirelessSearch) {
  // The accepted baseline for the refusals below. Index 1 needs no completed predecessor, index 2
  // does, and 0 and 1025 are out of range even when that flag is true.
  EXPECT_TRUE(OstrelIdleRedockCanRetire(1, false, false, 0, 0, 0, false, true));
  EXPECT_FALSE(OstrelIdleRedockCanRetire(2, false, false, 0, 0, 0, false, true));
  EXPECT_TRUE(OstrelIdleRedockCanRetire(2, true, false, 0, 0, 0, false, true));
  EXPECT_FALSE(OstrelIdleRedockCanRetire(1, false, true, 0, 0, 0, false, true));
  EXPECT_FALSE(OstrelIdleRedockCanRetire(1, false, false, 1, 0, 0, false, true));
  EXPECT_FALSE(OstrelIdleRedockCanRetire(1, false, false, 0, 0, 1, false, true));
  EXPECT_FALSE(OstrelIdleRedockCanRetire(1, false, false, 0, 0, 0, true, true));
  EXPECT_FALSE(OstrelIdleRedockCanRetire(1, false, false, 0, 0, 0, false, false));
  EXPECT_FALSE(OstrelIdleRedockCanRetire(0, true, false, 0, 0, 0, false, true));
  EXPECT_FALSE(OstrelIdleRedockCanRetire(1025, true, false, 0, 0, 0, false, true));

  // Exhaustion needs the count of 3, the first flag true and the other three false. Each line
  // below breaks one of these.
  EXPECT_TRUE(OstrelWirelessSearchIsExhausted(3, true, false, false, false));
  EXPECT_FALSE(OstrelWirelessSearchIsExhausted(2, true, false, false, false));
  EXPECT_FALSE(OstrelWirelessSearchIsExhausted(3, false, false, false, false));
  EXPECT_FALSE(OstrelWirelessSearchIsExhausted(3, true, true, false, false));
  EXPECT_FALSE(OstrelWirelessSearchIsExhausted(3, true, false, true, false));
  EXPECT_FALSE(OstrelWirelessSearchIsExhausted(3, true, false, false, true));
}

TEST(CaptureTiming, IdleDeadlineUntilActivityThenStallRule) {
  OstrelCaptureTiming timing;
  OstrelCaptureTimingStart(timing, 100.0);
  // An idle limit of 0 turns the deadline off: 100 seconds have passed since the start and the
  // capture still runs.
  EXPECT_EQ(OstrelCaptureTimingCheck(200.0, 0, 30, timing), OstrelCaptureTimingVerdict::Running);
  EXPECT_EQ(OstrelCaptureTimingCheck(104.9, 5, 30, timing), OstrelCaptureTimingVerdict::Running);
  // The limit is inclusive: 105.0 - 100.0 is exactly 5.
  EXPECT_EQ(OstrelCaptureTimingCheck(105.0, 5, 30, timing), OstrelCaptureTimingVerdict::IdleDeadlineReached);

  // The first bytes end the idle rule and start the stall rule. At 139.9 the idle limit of 5 is
  // long past but no longer applies, and the stall falls due at 110 + 30 = 140.
  OstrelCaptureTimingObserve(timing, false, 244, 110.0);
  EXPECT_EQ(OstrelCaptureTimingCheck(139.9, 5, 30, timing), OstrelCaptureTimingVerdict::Running);
  EXPECT_EQ(OstrelCaptureTimingCheck(140.0, 5, 30, timing), OstrelCaptureTimingVerdict::Stalled);
  // A stall limit of 0 likewise disables the stall rule, here 890 seconds after the last progress.
  EXPECT_EQ(OstrelCaptureTimingCheck(1000.0, 5, 0, timing), OstrelCaptureTimingVerdict::Running);

  OstrelCaptureTimingObserve(timing, false, 244, 130.0);  // no new bytes: no progress
  EXPECT_EQ(timing.lastProgressAt, 110.0);
  // 488 exceeds the 244 bytes seen before, so this counts as progress. The call at 130 left no
  // mark, so 120 is compared with 110 and replaces it.
  OstrelCaptureTimingObserve(timing, false, 488, 120.0);  // progress never moves backwards
  EXPECT_EQ(timing.lastProgressAt, 120.0);
}

}  // namespace
}  // namespace ostrel
