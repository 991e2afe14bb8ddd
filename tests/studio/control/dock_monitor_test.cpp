// The dock monitor on a manual main queue and clock: when it polls, what it
// passes on, and that nothing of an ended or replaced run is delivered.

#include "studio/dock/dock_monitor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "tests/studio/support/studio_doubles.h"

namespace ostrel::studio::testing {
namespace {

using Records = std::vector<OstrelDockUSBRecord>;

// The two readings differ only in the sensor, so switching between them acts as lifting or seating
// it while the dock stays put.
const Records kPair{{0x0A0A, 0xF005, 10, "DOCK"}, {0x0A0A, 0xF006, 20, "SENSOR"}};
const Records kDockOnly{{0x0A0A, 0xF005, 10, "DOCK"}};

struct Delivery {
  OstrelDockPresenceSnapshot snapshot;
  bool identityInvalidated;
  // Value of readings_ when the callback ran, which tells a test which poll produced the delivery.
  int readingsSoFar;
};

class DockMonitorTest : public ::testing::Test {
 protected:
  // The three lambdas hold `this`, so a monitor must not outlive the fixture; the tests keep it in
  // a local, which is destroyed before the fixture's members.
  std::unique_ptr<OstrelDockMonitor> makeMonitor() {
    auto monitor = std::make_unique<OstrelDockMonitor>(
        executor_,
        [this] {
          ++readings_;
          // Runs after the count and before the result is returned, so a hook sees its own reading
          // number and can stop or restart the monitor while the poll is still in progress.
          if (duringReading_) duringReading_();
          return reading_;
        },
        [this] { return clock_.monotonicSeconds(); });
    monitor->setSnapshotChanged([this](const OstrelDockPresenceSnapshot& snapshot, bool invalidated) {
      deliveries_.push_back({snapshot, invalidated, readings_});
      // Comes last because the hook may destroy the monitor that is calling; the delivery is
      // already recorded and nothing after it touches the monitor.
      if (onDelivery_) onDelivery_();
    });
    return monitor;
  }

  ManualStudioClock clock_;
  // Built from clock_, so it has to be declared after it.
  ManualExecutor executor_{clock_};
  DockRegistryReading reading_ = kPair;
  int readings_ = 0;
  std::function<void()> duringReading_;
  std::function<void()> onDelivery_;
  std::vector<Delivery> deliveries_;
};

TEST_F(DockMonitorTest, PollsAtOnceThenEveryFifthOfASecondAndPublishesASettledPairOnce) {
  auto monitor = makeMonitor();
  monitor->start();
  EXPECT_EQ(readings_, 1) << "the first poll is at start";
  EXPECT_TRUE(deliveries_.empty());
  ASSERT_TRUE(monitor->currentSnapshot().has_value()) << "the candidate is current, unpublished";

  // Past each tick by a little, so that virtual-time rounding cannot move one.
  executor_.advance(1.01);
  // One poll at start plus ticks near 0.2, 0.4, 0.6, 0.8 and 1.0 gives six. The pair needs half a
  // second unchanged, so the tick near 0.6 publishes it, and that is reading 4.
  EXPECT_EQ(readings_, 6);
  ASSERT_EQ(deliveries_.size(), 1u);
  EXPECT_EQ(deliveries_[0].readingsSoFar, 4) << "published on the third tick";
  EXPECT_TRUE(deliveries_[0].snapshot.eligibleForAutomaticIdentity());
  EXPECT_FALSE(deliveries_[0].identityInvalidated);
  EXPECT_EQ(deliveries_[0].snapshot.dockContinuityEpoch, 1u);

  // Lifting the sensor is quiet until settled; seating it again is at once.
  reading_ = kDockOnly;
  executor_.advance(1.0);
  ASSERT_EQ(deliveries_.size(), 2u);
  EXPECT_EQ(deliveries_[1].snapshot.state, OstrelDockPresenceState::DockOnly);
  reading_ = kPair;
  executor_.advance(0.25);  // one tick (each comes a virtual millisecond late)
  ASSERT_EQ(deliveries_.size(), 3u);
  EXPECT_TRUE(deliveries_[2].identityInvalidated);
  EXPECT_FALSE(deliveries_[2].snapshot.settled);
  // The sensor epoch moved at the first reading, at the lift and at the return, which gives 3; the
  // dock was there throughout.
  EXPECT_EQ(deliveries_[2].snapshot.sensorDockEpoch, 3u);
}

TEST_F(DockMonitorTest, StoppingEndsThePollsAndARestartBeginsWithAChange) {
  auto monitor = makeMonitor();
  monitor->start();
  // Just long enough for the third tick, the first one at least half a second after the poll at
  // start.
  executor_.advance(0.61);
  ASSERT_EQ(deliveries_.size(), 1u);
  const std::uint64_t firstRun = monitor->runGeneration();

  monitor->stop();
  EXPECT_FALSE(monitor->isRunning());
  EXPECT_FALSE(monitor->currentSnapshot().has_value());
  const int readingsAtStop = readings_;
  executor_.advance(2.0);
  EXPECT_EQ(readings_, readingsAtStop) << "no tick polls after a stop";

  monitor->start();
  monitor->start();  // a second start while running changes nothing
  // The stop and the first start together move the generation by two; the ignored start adds
  // nothing.
  EXPECT_EQ(monitor->runGeneration(), firstRun + 2);
  executor_.advance(0.61);
  ASSERT_EQ(deliveries_.size(), 2u);
  EXPECT_EQ(deliveries_[1].snapshot.dockContinuityEpoch, 2u) << "the epochs outlive the run";
  EXPECT_EQ(deliveries_[1].snapshot.sensorDockEpoch, 2u);
}

TEST_F(DockMonitorTest, APollOfAnEndedOrReplacedRunDeliversNothing) {
  const struct {
    const char* name;
    std::function<void(OstrelDockMonitor&)> duringFirstReading;
    std::vector<int> deliveredReadings;  // which readings reached the callback
  } cases[] = {
      {"stopped during the reading", [](OstrelDockMonitor& monitor) { monitor.stop(); }, {}},
      // The new run's own first poll is the second reading.
      {"restarted during the reading",
       [](OstrelDockMonitor& monitor) {
         monitor.stop();
         monitor.start();
       },
       {2}},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    deliveries_.clear();
    // Both cases share the fixture, so the count restarts to make "reading 1" mean the first poll
    // of this case's monitor.
    readings_ = 0;
    auto monitor = makeMonitor();
    reading_ = std::nullopt;  // an unusable reading is published at once
    duringReading_ = [&] {
      // A restart polls again from inside this hook. Without the check on the first reading, that
      // nested poll would restart the monitor once more, and so on without end.
      if (readings_ == 1) item.duringFirstReading(*monitor);
    };
    monitor->start();
    // No time is advanced: everything happens inside start(). In the restart case the nested poll
    // delivers with readings_ at 2, then the outer poll returns to a replaced run. A stale
    // delivery from it would show up as a second entry.
    std::vector<int> delivered;
    for (const Delivery& delivery : deliveries_) delivered.push_back(delivery.readingsSoFar);
    EXPECT_EQ(delivered, item.deliveredReadings);
    // The hook refers to this iteration's monitor and case, so it is dropped before they go out of
    // scope.
    duringReading_ = nullptr;
  }
}

TEST_F(DockMonitorTest, TheCallbackMayDestroyTheMonitor) {
  auto monitor = makeMonitor();
  reading_ = std::nullopt;
  // The unusable reading is published by the very first poll, so the monitor is destroyed while
  // its own start() is still on the stack.
  onDelivery_ = [&] { monitor.reset(); };
  executor_.post([&] { monitor->start(); });
  executor_.runUntilIdle();
  ASSERT_EQ(deliveries_.size(), 1u);
  EXPECT_EQ(monitor, nullptr);
  const int readingsAtEnd = readings_;
  executor_.advance(1.0);
  EXPECT_EQ(readings_, readingsAtEnd);
  // Time has moved on by five tick lengths, so a tick that kept rescheduling itself would still be
  // pending here.
  EXPECT_EQ(executor_.pendingDelayedTasks(), 0u);
}

TEST_F(DockMonitorTest, DestroyingTheMonitorLeavesQueuedTicksInert) {
  auto monitor = makeMonitor();
  monitor->start();
  // The start has already polled once and the next tick lies in the future; advancing must not let
  // that tick reach the destroyed monitor or the reader.
  monitor.reset();
  const int readingsAtEnd = readings_;
  executor_.advance(1.0);
  EXPECT_EQ(readings_, readingsAtEnd);
}

using DockMonitorDeathTest = DockMonitorTest;

TEST_F(DockMonitorDeathTest, MissingPartsAndOtherThreadsAreProgrammingErrors) {
  // The threadsafe style runs each death statement in a freshly started process, which matters
  // here because some of the statements create threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto clock = [] { return 0.0; };
  const auto reader = []() -> DockRegistryReading { return Records{}; };
  EXPECT_DEATH(OstrelDockMonitor(executor_, nullptr, clock),
               "OstrelDockMonitor: Invalid parameter not satisfying: reader");
  EXPECT_DEATH(OstrelDockMonitor(executor_, reader, nullptr),
               "OstrelDockMonitor: Invalid parameter not satisfying: clock");

  OstrelDockMonitor monitor(executor_, reader, clock);
  // Joins before returning, so work that wrongly survives ends the statement normally and the
  // death expectation fails.
  const auto onAnotherThread = [](const std::function<void()>& work) { std::thread(work).join(); };
  EXPECT_DEATH(onAnotherThread([&] { monitor.start(); }), "Dock monitor lifecycle runs on the main thread\\.");
  EXPECT_DEATH(onAnotherThread([&] { monitor.stop(); }), "Dock monitor lifecycle runs on the main thread\\.");
  // Polling has its own message, distinct from the lifecycle one of start and stop, so the
  // expected text also shows which check fired.
  EXPECT_DEATH(onAnotherThread([&] { monitor.pollRegistry(); }), "Dock monitor callbacks run on the main thread\\.");
}

}  // namespace
}  // namespace ostrel::studio::testing
