// The real OstrelStudio in automatic mode on a virtual X server refuses a
// run, and the operator opens the Capture details panel from the shelf to
// read why: the panel must show the receiver's explanation, and a second
// click on its button (or Escape) must close it. Screenshots of the open
// panel are kept as artefacts of the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/json.h"
#include "tests/studio/e2e/studio_rig.h"

namespace ostrel::studio::testing {
namespace {

// Docks outside the approved pair with a sensor of `sensorSerial`, so that
// the capture gate decides without a link initialization first.
Json refusedScenario(const std::string& sensorSerial) {
  const Json devices = {{"sensorStartsDocked", true},
                        {"dock", {{"usbSerial", "OSTDOCK00002"}}},
                        {"sensor", {{"sensorSerial", sensorSerial}}},
                        {"timing",
                         {{"replyDelay", 0.001},
                          {"scanConnectDelay", 0.05},
                          {"freshFlagsReplyDelay", 0.05},
                          {"statusDelay", 0.01},
                          {"postTransferReadyDelay", 0.05}}}};
  return Json{{"schemaVersion", 1}, {"devices", devices}, {"steps", Json::array()}};
}

// The fields of the first `what` line after the line "<after>\t<text>".
std::vector<std::string> fieldsAfter(const StudioRig& rig, const std::string& after, const std::string& what) {
  const std::vector<std::string> lines = rig.traceLines();
  auto from = std::find(lines.begin(), lines.end(), after);
  if (from == lines.end()) return {};
  for (auto line = from; line != lines.end(); ++line) {
    if (!line->starts_with(what + "\t")) continue;
    std::vector<std::string> fields;
    std::size_t start = what.size() + 1;
    for (std::size_t end = line->find('\t', start); end != std::string::npos; end = line->find('\t', start)) {
      fields.push_back(line->substr(start, end - start));
      start = end + 1;
    }
    fields.push_back(line->substr(start));
    return fields;
  }
  return {};
}

bool contains(const std::vector<std::string>& fields, const std::string& text) {
  return std::find(fields.begin(), fields.end(), text) != fields.end();
}

struct Refusal {
  std::string name;
  std::string sensorSerial;
  std::string detail;
};

TEST(CaptureDetailsEndToEnd, TheDetailsPanelOpenedFromTheShelfExplainsARefusedRun) {
  const std::optional<DisplayTools> tools = DisplayTools::find();
  if (!tools) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick's import";
  const std::vector<Refusal> refusals = {
      // A serial the receiver reports but the studio does not accept.
      {"identity-refused", "SABCDEF1", "Studio could not verify the docked sensor identity. Reseat it before continuing."},
      // A well-formed serial for which no calibration exists.
      {"calibration-missing", "S0000003",
       "Studio could not verify the calibration of this sensor. Saved raw data stays preserved; reseat it before "
       "continuing."},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    StudioRig rig(*tools, refusedScenario(refusal.sensorSerial));
    ASSERT_EQ(rig.unusableReason(), "");
    ASSERT_TRUE(rig.launchStudio()) << "no window appeared\n" << rig.report();
    const std::optional<std::string> window = rig.waitForWindow();
    ASSERT_TRUE(window) << rig.report();
    ASSERT_TRUE(rig.waitForTrace("detail", refusal.detail)) << rig.report();

    // The explanation is on no screen until the operator opens the panel.
    const std::string detailLine = "detail\t" + refusal.detail;
    std::vector<std::string> button;
    ASSERT_TRUE(StudioRig::waitFor([&] {
      button = fieldsAfter(rig, detailLine, "tool-button");
      return button.size() == 4;
    })) << rig.report();
    ASSERT_EQ(button[0], "details");
    ASSERT_EQ(button[1], "enabled");
    rig.clickAt(std::stoi(button[2]), std::stoi(button[3]));

    std::vector<std::string> panel;
    ASSERT_TRUE(StudioRig::waitFor([&] {
      panel = rig.lastTraceFields("tool-panel");
      return panel.size() >= 2 && panel[0] == "details" && panel[1] == "open";
    })) << rig.report();
    EXPECT_TRUE(contains(panel, "Receiver")) << rig.report();
    EXPECT_TRUE(contains(panel, refusal.detail)) << rig.report();
    EXPECT_TRUE(contains(panel, "Receiver only. A qualified operator controls any non-patient test exposure "
                                "separately."))
        << rig.report();
    rig.screenshot("capture-details-" + refusal.name);

    // Its own button closes it, and it stays closed.
    rig.clickAt(std::stoi(button[2]), std::stoi(button[3]));
    ASSERT_TRUE(rig.waitForTrace("tool-panel", "details\tclosed")) << rig.report();
    // Opened again, Escape closes it.
    rig.clickAt(std::stoi(button[2]), std::stoi(button[3]));
    ASSERT_TRUE(StudioRig::waitFor([&] {
      const std::vector<std::string> lines = rig.traceLines();
      return std::count_if(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.starts_with("tool-panel\tdetails\topen"); }) == 2;
    })) << rig.report();
    rig.pressKey(*window, "Escape");
    ASSERT_TRUE(StudioRig::waitFor([&] {
      const std::vector<std::string> lines = rig.traceLines();
      return std::count(lines.begin(), lines.end(), "tool-panel\tdetails\tclosed") == 2;
    })) << rig.report();
    const std::vector<std::string> lines = rig.traceLines();
    EXPECT_EQ(lines.back().rfind("tool-panel\tdetails\tclosed", 0), 0u) << "nothing opened it again\n" << rig.report();
    rig.screenshot("capture-details-" + refusal.name + "-closed");

    const std::optional<platform::ChildExit> exit = rig.quitStudio();
    ASSERT_TRUE(exit) << "the studio did not end after SIGTERM\n" << rig.report();
    EXPECT_EQ(*exit, platform::ChildExit::exitedWith(0)) << exit->describe() << "\n" << rig.report();
  }
}

}  // namespace
}  // namespace ostrel::studio::testing
