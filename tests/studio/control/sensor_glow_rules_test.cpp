// The sensor pictures' glow: the first case that applies wins.

#include <gtest/gtest.h>

#include <functional>

#include "studio/controller/sensor_glow_rules.h"

namespace ostrel::studio::testing {
namespace {

using Glow = OstrelSensorGlowState;
using Phase = OstrelCapturePhase;

// A continuous run showing Ready with its target committed, the sensor
// lifted from the one settled dock.
SensorGlowFacts readyToExpose() {
  // Starting point of the whole table: a row changes only the facts it is about, so its expected
  // glow comes from that change. Facts not listed here keep their defaults, and the rows that need
  // them, such as automaticFaulted, switch them on.
  return SensorGlowFacts{.automaticAcquisitionEnabled = true,
                         .phase = Phase::kReady,
                         .captureActive = true,
                         .automaticStreaming = true,
                         .automaticContextCommitted = true,
                         .uniqueDockSensorLifted = true,
                         .dockSettled = true};
}

// Runs each row through sensorGlowState on its own copy of the facts. Rows that set two competing
// facts fix the order of the rules, while rows with one change fix what that fact alone does.
TEST(SensorGlowRules, TheFirstCaseThatAppliesWins) {
  struct Case {
    const char* name;
    std::function<void(SensorGlowFacts&)> change;
    Glow glow;
  };
  const Case cases[] = {
      {"ready to expose", [](SensorGlowFacts&) {}, Glow::kReady},
      {"a review launch never glows",
       [](SensorGlowFacts& f) {
         // The fault alone would give kAttention, as the next row shows. Setting both facts proves
         // that disabled acquisition is checked before the fault.
         f.automaticAcquisitionEnabled = false;
         f.automaticFaulted = true;
       },
       Glow::kOff},
      {"a faulted run, whatever the phase", [](SensorGlowFacts& f) { f.automaticFaulted = true; }, Glow::kAttention},
      {"Ready revoked by an error", [](SensorGlowFacts& f) { f.readyRevokedByError = true; }, Glow::kAttention},
      {"a failed destination", [](SensorGlowFacts& f) { f.destinationFailed = true; }, Glow::kAttention},
      {"the attention phase", [](SensorGlowFacts& f) { f.phase = Phase::kAttention; }, Glow::kAttention},
      {"downloading", [](SensorGlowFacts& f) { f.phase = Phase::kDownloading; }, Glow::kTransferring},
      {"processing after the receiver",
       [](SensorGlowFacts& f) {
         // With the receiver run over, the processing phase needs a second fact to count as a
         // transfer: work after the capture here, an active delivery in the next row.
         f.phase = Phase::kProcessing;
         f.captureActive = false;
         f.postCaptureBusy = true;
       },
       Glow::kTransferring},
      {"processing for a delivery",
       [](SensorGlowFacts& f) {
         f.phase = Phase::kProcessing;
         f.captureActive = false;
         f.deliveryActive = true;
       },
       Glow::kTransferring},
      {"processing with nothing at work",
       [](SensorGlowFacts& f) {
         // Same phase and ended run as the two rows above but with neither kind of work, so the
         // glow falls back to kBusy.
         f.phase = Phase::kProcessing;
         f.captureActive = false;
       },
       Glow::kBusy},
      {"a seated sensor even in Ready",
       [](SensorGlowFacts& f) {
         // Phase, run and committed target still say Ready, so kDocked here shows that seating
         // outranks them.
         f.uniqueDockAndSensor = true;
         f.uniqueDockSensorLifted = false;
       },
       Glow::kDocked},
      {"a stop asked for", [](SensorGlowFacts& f) { f.stopRequested = true; }, Glow::kBusy},
      {"paused", [](SensorGlowFacts& f) { f.automaticPaused = true; }, Glow::kBusy},
      {"a dock reply pending", [](SensorGlowFacts& f) { f.commandResponsePending = true; }, Glow::kBusy},
      {"no committed target", [](SensorGlowFacts& f) { f.automaticContextCommitted = false; }, Glow::kBusy},
      {"a single run", [](SensorGlowFacts& f) { f.automaticStreaming = false; }, Glow::kBusy},
      {"an unsettled dock", [](SensorGlowFacts& f) { f.dockSettled = false; }, Glow::kBusy},
      {"no dock seen", [](SensorGlowFacts& f) { f.uniqueDockSensorLifted = false; }, Glow::kBusy},
      {"the phase is not Ready", [](SensorGlowFacts& f) { f.phase = Phase::kSensorBusy; }, Glow::kBusy},
      {"no run, sensor lifted",
       [](SensorGlowFacts& f) {
         f.captureActive = false;
         f.phase = Phase::kIdle;
       },
       Glow::kBusy},
      {"no run, no dock",
       [](SensorGlowFacts& f) {
         f.captureActive = false;
         f.phase = Phase::kIdle;
         // The one difference from the row above: without a lifted sensor in view, an idle studio
         // turns the glow off instead of showing kBusy.
         f.uniqueDockSensorLifted = false;
       },
       Glow::kOff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew in each pass, so no change leaks into the next row.
    SensorGlowFacts facts = readyToExpose();
    c.change(facts);
    EXPECT_EQ(glowNumber(sensorGlowState(facts)), glowNumber(c.glow));
  }
}

}  // namespace
}  // namespace ostrel::studio::testing
