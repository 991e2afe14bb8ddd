#include <gtest/gtest.h>

#include <array>
#include <string>

#include "receiver/capture/capture_run_mode.h"

namespace ostrel {
namespace {

using Mode = CaptureRunMode;
using Decision = bool CaptureRunPolicy::*;

struct DecisionRow {
  const char* name;
  Decision decision;
  // Expected for OneShot, FirstContinuous, LaterContinuous, StoredImage.
  std::array<bool, 4> expected;
};

constexpr std::array<Mode, 4> kModes = {Mode::OneShot, Mode::FirstContinuous, Mode::LaterContinuous, Mode::StoredImage};
constexpr std::array<const char*, 4> kModeNames = {"OneShot", "FirstContinuous", "LaterContinuous", "StoredImage"};

TEST(CaptureRunPolicy, EachModeMakesItsOwnDecisions) {
  const DecisionRow rows[] = {
      {"usesRunContext", &CaptureRunPolicy::usesRunContext, {false, true, true, true}},
      // Only a later cycle finds the dock already set up.
      {"setsUpDock", &CaptureRunPolicy::setsUpDock, {true, true, false, true}},
      {"requiresUniqueDevices", &CaptureRunPolicy::requiresUniqueDevices, {false, true, true, true}},
      {"sessionOwnsLink", &CaptureRunPolicy::sessionOwnsLink, {true, false, false, false}},
      {"exposureFromRunState", &CaptureRunPolicy::exposureFromRunState, {false, true, true, true}},
      {"emitsLocationFields", &CaptureRunPolicy::emitsLocationFields, {false, true, true, true}},
      // A stored-image run waits for a pickup, not for an exposure cycle.
      {"announcesCycleWaiting", &CaptureRunPolicy::announcesCycleWaiting, {false, true, true, false}},
      {"pollsAcknowledgement", &CaptureRunPolicy::pollsAcknowledgement, {false, true, true, true}},
      {"requestsStoredImage", &CaptureRunPolicy::requestsStoredImage, {false, false, false, true}},
      {"grantsLaterCycleReadiness", &CaptureRunPolicy::grantsLaterCycleReadiness, {false, false, true, false}},
      // A stored-image run and a one-shot run end after their one cycle.
      {"mayArmNextCycle", &CaptureRunPolicy::mayArmNextCycle, {false, true, true, false}},
      {"holdsPublishedReady", &CaptureRunPolicy::holdsPublishedReady, {false, true, true, true}},
  };
  for (std::size_t m = 0; m < kModes.size(); ++m) {
    const CaptureRunPolicy policy = captureRunPolicy(kModes[m]);
    for (const DecisionRow& row : rows) {
      EXPECT_EQ(policy.*row.decision, row.expected[m]) << kModeNames[m] << " / " << row.name;
    }
  }
}

}  // namespace
}  // namespace ostrel
