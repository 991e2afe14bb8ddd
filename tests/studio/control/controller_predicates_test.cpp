// The controller's decisions over its state, one table per group: each row
// changes one thing of an otherwise settled state and names the answer.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "protocol/outcomes.h"
#include "studio/controller/controller_predicates.h"
#include "tests/studio/control/given_capture_state.h"

namespace ostrel::studio::testing {
namespace {

using Setup = std::function<void(ControllerState&)>;

struct Row {
  const char* name;
  Setup setup;
  bool expected;
};

ControllerState stateWith(const Setup& setup) {
  ControllerState state;
  if (setup) setup(state);
  return state;
}

TEST(ImageWorkInFlight, AnyOfDecodePostCaptureWorkOrDeliveryCounts) {
  const Row rows[] = {
      {"nothing running", nullptr, false},
      {"a decode", [](ControllerState& s) { givenDecodeInProgress(s); }, true},
      {"post-capture work", [](ControllerState& s) { givenPostCaptureBusy(s); }, true},
      {"a delivery", [](ControllerState& s) { givenDeliveryActive(s); }, true},
      // A delivery still to come is not work in flight yet.
      {"a pending delivery", [](ControllerState& s) { givenDeliveryPending(s, "/tmp/c"); }, false},
      {"a finalizing automatic delivery", [](ControllerState& s) { s.automatic.automaticFinalizingDelivery = true; },
       false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(controller_rules::imageWorkInFlight(stateWith(row.setup)), row.expected) << row.name;
  }
}

TEST(ReceiverRules, IdleReceiverAndLockedCaptureTarget) {
  const auto streamingIdle = [](ControllerState& s) {
    s.receiver.captureActive = true;
    s.automatic.automaticStreaming = true;
    s.automatic.automaticWaitingForTarget = true;
  };
  const Row idle[] = {
      {"a continuous run waiting", streamingIdle, true},
      {"no continuous run", nullptr, false},
      {"an exposure seen",
       [&](ControllerState& s) {
         streamingIdle(s);
         s.cycle.exposureDetected = true;
       },
       false},
      {"image data received",
       [&](ControllerState& s) {
         streamingIdle(s);
         s.cycle.receivedImageData = true;
       },
       false},
      {"a decode running",
       [&](ControllerState& s) {
         streamingIdle(s);
         givenDecodeInProgress(s);
       },
       false},
  };
  for (const Row& row : idle) {
    EXPECT_EQ(controller_rules::receiverIsIdle(stateWith(row.setup)), row.expected) << "idle: " << row.name;
  }

  const Row locked[] = {
      {"no capture", nullptr, false},
      {"a continuous run waiting for its target", streamingIdle, false},
      {"a single run", [](ControllerState& s) { s.receiver.captureActive = true; }, true},
      {"the cycle committed",
       [&](ControllerState& s) {
         streamingIdle(s);
         s.automatic.automaticContextCommitted = true;
       },
       true},
      {"no longer waiting for a target",
       [&](ControllerState& s) {
         streamingIdle(s);
         s.automatic.automaticWaitingForTarget = false;
       },
       true},
      {"an exposure seen",
       [&](ControllerState& s) {
         streamingIdle(s);
         s.cycle.exposureDetected = true;
       },
       true},
      {"image data received",
       [&](ControllerState& s) {
         streamingIdle(s);
         s.cycle.receivedImageData = true;
       },
       true},
  };
  for (const Row& row : locked) {
    EXPECT_EQ(controller_rules::captureTargetLocked(stateWith(row.setup)), row.expected) << "locked: " << row.name;
  }
}

TEST(StoredDownloadRules, RetrievalUncontradictedAndTransport) {
  const Row uncontradicted[] = {
      {"nothing reported", nullptr, true},
      {"a terminal record",
       [](ControllerState& s) {
         s.cycle.reportedTerminalRecord = Json{{"event", "x"}};
       },
       false},
      {"Ready revoked", [](ControllerState& s) { s.cycle.readyRevokedByError = true; }, false},
      {"automatic faulted", [](ControllerState& s) { s.automatic.automaticFaulted = true; }, false},
      {"stop requested", [](ControllerState& s) { s.receiver.stopRequested = true; }, false},
      {"image data received", [](ControllerState& s) { s.cycle.receivedImageData = true; }, false},
      {"an exposure seen", [](ControllerState& s) { s.cycle.exposureDetected = true; }, false},
      {"post-capture work", [](ControllerState& s) { givenPostCaptureBusy(s); }, false},
      {"a delivery", [](ControllerState& s) { givenDeliveryActive(s); }, false},
      // A decode alone does not contradict what the sensor's memory holds.
      {"a decode", [](ControllerState& s) { givenDecodeInProgress(s); }, true},
  };
  for (const Row& row : uncontradicted) {
    EXPECT_EQ(controller_rules::storedRetrievalUncontradicted(stateWith(row.setup)), row.expected) << row.name;
  }

  const Row overUSB[] = {
      {"no download", nullptr, false},
      {"an active download over the dock",
       [](ControllerState& s) { givenStoredDownloadActive(s, {}, std::string(protocol::value::kTransportDockedUSB)); },
       true},
      {"an active download of another transport",
       [](ControllerState& s) { givenStoredDownloadActive(s, {}, "wireless"); }, false},
      {"a confirmed download not yet started",
       [](ControllerState& s) { givenStoredDownloadPending(s, {}, std::string(protocol::value::kTransportDockedUSB)); },
       false},
  };
  for (const Row& row : overUSB) {
    EXPECT_EQ(controller_rules::storedDownloadOverUSB(stateWith(row.setup)), row.expected) << row.name;
  }
}

TEST(StoredDownloadRules, TheLastImageMayBeDownloadedOnlyWhenNothingElseRuns) {
  const auto idle = [](ControllerState& s) { givenAutomaticAcquisition(s); };
  const auto busyWith = [&](void (*change)(ControllerState&)) {
    return [=](ControllerState& s) {
      idle(s);
      change(s);
    };
  };
  const Row rows[] = {
      {"automatic mode idle", idle, true},
      {"automatic mode off", nullptr, false},
      {"link initialization",
       busyWith([](ControllerState& s) { s.automatic.automaticLinkInitializationActive = true; }), false},
      {"a download pending", busyWith([](ControllerState& s) { givenStoredDownloadPending(s); }), false},
      {"a download running", busyWith([](ControllerState& s) { givenStoredDownloadActive(s); }), false},
      {"a download awaiting redock", busyWith([](ControllerState& s) { givenStoredDownloadAwaitingRedock(s); }), false},
      {"faulted", busyWith([](ControllerState& s) { s.automatic.automaticFaulted = true; }), false},
      {"paused", busyWith([](ControllerState& s) { s.automatic.automaticPaused = true; }), false},
      {"Ready revoked", busyWith([](ControllerState& s) { s.cycle.readyRevokedByError = true; }), false},
      {"stop requested", busyWith([](ControllerState& s) { s.receiver.stopRequested = true; }), false},
      {"a decode", busyWith([](ControllerState& s) { givenDecodeInProgress(s); }), false},
      {"a finalizing delivery", busyWith([](ControllerState& s) { s.automatic.automaticFinalizingDelivery = true; }),
       false},
      {"an automatic delivery pending",
       busyWith([](ControllerState& s) { s.automatic.automaticDeliveryPending = true; }), false},
      {"a capture delivery pending", busyWith([](ControllerState& s) { givenDeliveryPending(s, "/c"); }), false},
      {"destination failed", busyWith([](ControllerState& s) { givenDestinationFailed(s); }), false},
      {"closing", busyWith([](ControllerState& s) { s.automatic.automaticClosePending = true; }), false},
      {"quitting", busyWith([](ControllerState& s) { s.automatic.automaticQuitPending = true; }), false},
      {"an exposure seen", busyWith([](ControllerState& s) { s.cycle.exposureDetected = true; }), false},
      {"image data received", busyWith([](ControllerState& s) { s.cycle.receivedImageData = true; }), false},
      // A capture without its child is no continuous receiver that could be stopped.
      {"a capture without a receiver", busyWith([](ControllerState& s) { s.receiver.captureActive = true; }), false},
  };
  for (const Row& row : rows) {
    const ControllerState state = stateWith(row.setup);
    EXPECT_EQ(controller_rules::mayDownloadLastImage(state, {.identityEligible = true, .currentCycleEmpty = true}),
              row.expected)
        << row.name;
    // No eligible docking, no download, whatever else holds.
    EXPECT_FALSE(controller_rules::mayDownloadLastImage(state, {.identityEligible = false, .currentCycleEmpty = true}))
        << row.name;
  }
}

TEST(AutomaticCycleRules, ACycleIsLocallyEmptyOnlyWithoutAnySignOfAnImage) {
  const auto emptyCycle = [](ControllerState& s) {
    s.automatic.automaticStreaming = true;
    s.receiver.captureActive = true;
  };
  const auto with = [&](void (*change)(ControllerState&)) {
    return [=](ControllerState& s) {
      emptyCycle(s);
      change(s);
    };
  };
  const Row rows[] = {
      {"a running continuous cycle", emptyCycle, true},
      {"no continuous run", [](ControllerState& s) { s.receiver.captureActive = true; }, false},
      {"no capture", [](ControllerState& s) { s.automatic.automaticStreaming = true; }, false},
      {"an exposure seen", with([](ControllerState& s) { s.cycle.exposureDetected = true; }), false},
      {"image data received", with([](ControllerState& s) { s.cycle.receivedImageData = true; }), false},
      {"Ready revoked", with([](ControllerState& s) { s.cycle.readyRevokedByError = true; }), false},
      {"faulted", with([](ControllerState& s) { s.automatic.automaticFaulted = true; }), false},
      {"a delivery pending", with([](ControllerState& s) { s.automatic.automaticDeliveryPending = true; }), false},
      {"image work in flight", with([](ControllerState& s) { givenDeliveryActive(s); }), false},
      {"a finalizing delivery", with([](ControllerState& s) { s.automatic.automaticFinalizingDelivery = true; }),
       false},
      {"destination failed", with([](ControllerState& s) { givenDestinationFailed(s); }), false},
      {"a capture to deliver", with([](ControllerState& s) { givenDeliveryPending(s, "/c"); }), false},
  };
  for (const Row& row : rows) {
    const ControllerState state = stateWith(row.setup);
    EXPECT_EQ(controller_rules::automaticCycleIsLocallyEmpty(state, false), row.expected) << row.name;
    EXPECT_FALSE(controller_rules::automaticCycleIsLocallyEmpty(state, true)) << row.name << " with a render error";
  }
}

}  // namespace
}  // namespace ostrel::studio::testing
