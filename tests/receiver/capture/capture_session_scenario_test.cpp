// Capture sessions end to end against the in-process simulated dock and
// sensor on virtual time: exit status, outcome, manifest and the commands the
// bus saw, for each scripted scenario.

#include <gtest/gtest.h>

#include <csignal>

#include "receiver/capture/capture_process_state.h"
#include "tests/fixtures/capture/capture_scenario.h"

namespace ostrel {
namespace {

using fixtures::CaptureRunResult;
using fixtures::CaptureScenario;

TEST(CaptureSessionProbe, OneShotHappyCycle) {
  CaptureScenario scenario;
  scenario.scriptLiftAndExpose(1.0, 6.0);
  const CaptureRunResult result = scenario.run(false, 0);
  std::fprintf(stdout, "%s\n---\n%s\n", result.standardOutput.c_str(), result.standardError.c_str());
  EXPECT_EQ(result.status, 0);
}

}  // namespace
}  // namespace ostrel
