// The controller's decisions over its state, one table per group: each row
// changes one thing of an otherwise settled state and names the answer.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "protocol/outcomes.h"
#include "studio/controller/controller_predicates.h"
#include "tests/studio/control/given_automatic_run.h"
#include "tests/studio/control/given_receiver_run.h"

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
      {"a decode", [](ControllerState& s) { s.presentation.decodeInProgress = true; }, true},
      {"post-capture work", [](ControllerState& s) { s.presentation.postCaptureBusy = true; }, true},
      {"a delivery", [](ControllerState& s) { s.delivery.deliveryActive = true; }, true},
      // A delivery still to come is not work in flight yet.
      {"a pending delivery", [](ControllerState& s) { s.delivery.pendingDeliveryCaptureURL = "/tmp/c"; }, false},
      {"a finalizing automatic delivery", [](ControllerState& s) { givenFinalizingDelivery(s.automatic); }, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(controller_rules::imageWorkInFlight(stateWith(row.setup)), row.expected) << row.name;
  }
}

TEST(ReceiverRules, IdleReceiverAndLockedCaptureTarget) {
  const auto streamingIdle = [](ControllerState& s) {
    givenCaptureActive(s);
    givenStreaming(s.automatic);
    givenWaitingForTarget(s.automatic);
  };
  const Row idle[] = {
      {"a continuous run waiting", streamingIdle, true},
      {"no continuous run", nullptr, false},
      {"an exposure seen",
       [&](ControllerState& s) {
         streamingIdle(s);
         givenExposureDetected(s);
       },
       false},
      {"image data received",
       [&](ControllerState& s) {
         streamingIdle(s);
         givenImageDataReceived(s);
       },
       false},
      {"a decode running",
       [&](ControllerState& s) {
         streamingIdle(s);
         s.presentation.decodeInProgress = true;
       },
       false},
  };
  for (const Row& row : idle) {
    EXPECT_EQ(controller_rules::receiverIsIdle(stateWith(row.setup)), row.expected) << "idle: " << row.name;
  }

  const Row locked[] = {
      {"no capture", nullptr, false},
      {"a continuous run waiting for its target", streamingIdle, false},
      {"a single run", [](ControllerState& s) { givenCaptureActive(s); }, true},
      {"the cycle committed",
       [&](ControllerState& s) {
         streamingIdle(s);
         givenContextCommitted(s.automatic);
       },
       true},
      {"no longer waiting for a target",
       [&](ControllerState& s) {
         streamingIdle(s);
         givenWaitingForTarget(s.automatic, false);
       },
       true},
      {"an exposure seen",
       [&](ControllerState& s) {
         streamingIdle(s);
         givenExposureDetected(s);
       },
       true},
      {"image data received",
       [&](ControllerState& s) {
         streamingIdle(s);
         givenImageDataReceived(s);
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
      {"a terminal record", [](ControllerState& s) { givenTerminalRecord(s, Json{{"event", "x"}}); }, false},
      {"Ready revoked", [](ControllerState& s) { givenReadyRevoked(s); }, false},
      {"automatic faulted", [](ControllerState& s) { givenAutomaticFaulted(s.automatic); }, false},
      {"stop requested", [](ControllerState& s) { givenStopRequested(s); }, false},
      {"image data received", [](ControllerState& s) { givenImageDataReceived(s); }, false},
      {"an exposure seen", [](ControllerState& s) { givenExposureDetected(s); }, false},
      {"post-capture work", [](ControllerState& s) { s.presentation.postCaptureBusy = true; }, false},
      {"a delivery", [](ControllerState& s) { s.delivery.deliveryActive = true; }, false},
      // A decode alone does not contradict what the sensor's memory holds.
      {"a decode", [](ControllerState& s) { s.presentation.decodeInProgress = true; }, true},
  };
  for (const Row& row : uncontradicted) {
    EXPECT_EQ(controller_rules::storedRetrievalUncontradicted(stateWith(row.setup)), row.expected) << row.name;
  }

  const Row overUSB[] = {
      {"no download", nullptr, false},
      {"an active download over the dock",
       [](ControllerState& s) {
         s.storedDownload.storedDownloadActive = true;
         s.storedDownload.storedDownloadTransport = std::string(protocol::value::kTransportDockedUSB);
       },
       true},
      {"an active download of another transport",
       [](ControllerState& s) {
         s.storedDownload.storedDownloadActive = true;
         s.storedDownload.storedDownloadTransport = "wireless";
       },
       false},
      {"a confirmed download not yet started",
       [](ControllerState& s) {
         s.storedDownload.storedDownloadPending = true;
         s.storedDownload.storedDownloadTransport = std::string(protocol::value::kTransportDockedUSB);
       },
       false},
  };
  for (const Row& row : overUSB) {
    EXPECT_EQ(controller_rules::storedDownloadOverUSB(stateWith(row.setup)), row.expected) << row.name;
  }
}

TEST(StoredDownloadRules, TheLastImageMayBeDownloadedOnlyWhenNothingElseRuns) {
  const auto idle = [](ControllerState& s) { s.launch.automaticAcquisitionEnabled = true; };
  const auto busyWith = [&](void (*change)(ControllerState&)) {
    return [=](ControllerState& s) {
      idle(s);
      change(s);
    };
  };
  const Row rows[] = {
      {"automatic mode idle", idle, true},
      {"automatic mode off", nullptr, false},
      {"link initialization", busyWith([](ControllerState& s) { givenLinkInitializationActive(s.automatic, true); }),
       false},
      {"a download pending", busyWith([](ControllerState& s) { s.storedDownload.storedDownloadPending = true; }),
       false},
      {"a download running", busyWith([](ControllerState& s) { s.storedDownload.storedDownloadActive = true; }), false},
      {"a download awaiting redock",
       busyWith([](ControllerState& s) { s.storedDownload.storedDownloadAwaitingRedock = true; }), false},
      {"faulted", busyWith([](ControllerState& s) { givenAutomaticFaulted(s.automatic); }), false},
      {"paused", busyWith([](ControllerState& s) { givenAutomaticPaused(s.automatic); }), false},
      {"Ready revoked", busyWith([](ControllerState& s) { givenReadyRevoked(s); }), false},
      {"stop requested", busyWith([](ControllerState& s) { givenStopRequested(s); }), false},
      {"a decode", busyWith([](ControllerState& s) { s.presentation.decodeInProgress = true; }), false},
      {"a finalizing delivery", busyWith([](ControllerState& s) { givenFinalizingDelivery(s.automatic); }), false},
      {"an automatic delivery pending", busyWith([](ControllerState& s) { givenDeliveryPending(s.automatic); }), false},
      {"a capture delivery pending", busyWith([](ControllerState& s) { s.delivery.pendingDeliveryCaptureURL = "/c"; }),
       false},
      {"destination failed", busyWith([](ControllerState& s) { s.delivery.destinationFailed = true; }), false},
      {"closing", busyWith([](ControllerState& s) { givenClosePending(s.automatic); }), false},
      {"quitting", busyWith([](ControllerState& s) { givenQuitPending(s.automatic); }), false},
      {"an exposure seen", busyWith([](ControllerState& s) { givenExposureDetected(s); }), false},
      {"image data received", busyWith([](ControllerState& s) { givenImageDataReceived(s); }), false},
      // A capture without its child is no continuous receiver that could be stopped.
      {"a capture without a receiver", busyWith([](ControllerState& s) { givenCaptureActive(s); }), false},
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
    givenStreaming(s.automatic);
    givenCaptureActive(s);
  };
  const auto with = [&](void (*change)(ControllerState&)) {
    return [=](ControllerState& s) {
      emptyCycle(s);
      change(s);
    };
  };
  const Row rows[] = {
      {"a running continuous cycle", emptyCycle, true},
      {"no continuous run", [](ControllerState& s) { givenCaptureActive(s); }, false},
      {"no capture", [](ControllerState& s) { givenStreaming(s.automatic); }, false},
      {"an exposure seen", with([](ControllerState& s) { givenExposureDetected(s); }), false},
      {"image data received", with([](ControllerState& s) { givenImageDataReceived(s); }), false},
      {"Ready revoked", with([](ControllerState& s) { givenReadyRevoked(s); }), false},
      {"faulted", with([](ControllerState& s) { givenAutomaticFaulted(s.automatic); }), false},
      {"a delivery pending", with([](ControllerState& s) { givenDeliveryPending(s.automatic); }), false},
      {"image work in flight", with([](ControllerState& s) { s.delivery.deliveryActive = true; }), false},
      {"a finalizing delivery", with([](ControllerState& s) { givenFinalizingDelivery(s.automatic); }), false},
      {"destination failed", with([](ControllerState& s) { s.delivery.destinationFailed = true; }), false},
      {"a capture to deliver", with([](ControllerState& s) { s.delivery.pendingDeliveryCaptureURL = "/c"; }), false},
  };
  for (const Row& row : rows) {
    const ControllerState state = stateWith(row.setup);
    EXPECT_EQ(controller_rules::automaticCycleIsLocallyEmpty(state, false), row.expected) << row.name;
    EXPECT_FALSE(controller_rules::automaticCycleIsLocallyEmpty(state, true)) << row.name << " with a render error";
  }
}

}  // namespace
}  // namespace ostrel::studio::testing
