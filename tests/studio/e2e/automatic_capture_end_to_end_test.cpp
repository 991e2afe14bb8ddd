// The real OstrelStudio in automatic mode on a virtual X server, with the
// real ostrelctl and the simulator daemon: a continuous run over three
// exposures and a redock, the download of an image kept in the docked
// sensor's memory, and the runs the studio refuses before any capture.
// Screenshots of the main moments are kept as artefacts of the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/digest.h"
#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "tests/studio/e2e/studio_rig.h"
#include "tests/support/file_reading.h"

namespace ostrel::studio::testing {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kReadyPhase = 2;
constexpr int kExposures = 3;
constexpr const char* kCheckTitle = "Sensor check needs attention";
// A sensor temperature (25 degrees Celsius) the development calibration
// covers, named here rather than left to the simulator's default.
constexpr int kCalibratedTemperatureCode = 100;

// Short device timings so that an image crosses the link in a moment.
Json quickDevices(const Json& overrides = Json::object()) {
  Json devices = {{"sensorStartsDocked", true},
                  {"timing",
                   {{"replyDelay", 0.001},
                    {"scanConnectDelay", 0.05},
                    {"freshFlagsReplyDelay", 0.05},
                    {"statusDelay", 0.01},
                    {"exposureToTransfer", 0.02},
                    {"transferToFirstFrame", 0.01},
                    {"wirelessBytesPerSecond", 4032000},
                    {"framesPerChunk", 16},
                    {"transferCompleteDelay", 0.02},
                    {"postTransferReadyDelay", 0.05}}}};
  devices.update(overrides);
  return devices;
}

Json scenario(const Json& steps, const Json& devices = quickDevices()) {
  return Json{{"schemaVersion", 1}, {"devices", devices}, {"steps", steps}};
}

int countOf(const std::vector<std::string>& events, const std::string& event) {
  return static_cast<int>(std::count(events.begin(), events.end(), event));
}

class AutomaticCaptureEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_ = DisplayTools::find();
    if (!tools_) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick's import";
  }

  // A rig playing `played`, whose display and simulator are up.
  std::unique_ptr<StudioRig> rigFor(const Json& played) {
    auto rig = std::make_unique<StudioRig>(*tools_, played);
    const std::string unusable = rig->unusableReason();
    if (unusable.empty()) return rig;
    ADD_FAILURE() << unusable;
    return nullptr;
  }

  // The studio must end by itself, with status 0, once asked to.
  static void expectCleanQuit(StudioRig& rig) {
    const std::optional<platform::ChildExit> exit = rig.quitStudio();
    ASSERT_TRUE(exit) << "the studio did not end after SIGTERM\n" << rig.report();
    EXPECT_EQ(*exit, platform::ChildExit::exitedWith(0)) << exit->describe() << "\n" << rig.report();
  }

  std::optional<DisplayTools> tools_;
};

// What the receiver leaves in a cycle folder whose image it received, and
// the target the studio saved there before acknowledging the cycle.
void expectCycleEvidence(const fs::path& cycle) {
  SCOPED_TRACE(cycle.string());
  for (const char* name :
       {"manifest.json", "image-payload.bin", "endpoint-82-stream.bin", "events.jsonl", "display-orientation.json"}) {
    EXPECT_TRUE(fs::is_regular_file(cycle / name)) << name;
  }
  const Json manifest = Json::parse(ostrel::testing::readWhole(cycle / "manifest.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object());
  EXPECT_EQ(manifest.value("outcome", ""), "complete");
}

TEST_F(AutomaticCaptureEndToEnd, AContinuousRunDeliversEachOfThreeExposuresOnceAndARedockStartsTheNextRun) {
  // The sensor is picked up once the receiver listens and reports Ready;
  // the test takes each exposure once the window shows Ready.
  const std::unique_ptr<StudioRig> rig = rigFor(scenario(Json::array({
      {{"after", "listening"}, {"at", 0.2}, {"action", "lift"}},
      {{"after", "listening"}, {"at", 0.4}, {"action", "ready"}},
  })));
  ASSERT_TRUE(rig);
  ASSERT_TRUE(rig->launchStudio()) << "no window appeared\n" << rig->report();
  ASSERT_TRUE(rig->waitForTrace("title", "Sensor busy")) << rig->report();
  rig->screenshot("automatic-waiting-for-pickup");

  for (int exposure = 1; exposure <= kExposures; ++exposure) {
    SCOPED_TRACE("exposure " + std::to_string(exposure));
    ASSERT_TRUE(StudioRig::waitFor([&] { return rig->phaseEntries(kReadyPhase) >= exposure; })) << rig->report();
    rig->screenshot("automatic-ready-" + std::to_string(exposure));
    std::string failure;
    ASSERT_TRUE(rig->simulator(
        {{"action", "expose"}, {"phantom", "smooth"}, {"temperatureCode", kCalibratedTemperatureCode}}, &failure))
        << failure;
    ASSERT_TRUE(StudioRig::waitFor([&] {
      return static_cast<int>(StudioRig::filesIn(rig->exportsFolder()).size()) >= exposure;
    })) << rig->report();
    rig->screenshot("automatic-delivered-" + std::to_string(exposure));
  }
  EXPECT_EQ(StudioRig::filesIn(rig->exportsFolder()).size(), static_cast<std::size_t>(kExposures));

  // Back in the dock: the receiver ends its empty cycle itself and a new run
  // starts on the new docking.
  std::string failure;
  ASSERT_TRUE(rig->simulator({{"action", "redock"}}, &failure)) << failure;
  ASSERT_TRUE(StudioRig::waitFor([&] { return rig->sessionFolders().size() == 2; })) << rig->report();
  ASSERT_TRUE(StudioRig::waitFor([&] {
    const std::vector<std::string> download = rig->lastTraceFields("download");
    return !download.empty() && download.front() == "enabled";
  })) << rig->report();
  rig->screenshot("automatic-docked-again");
  EXPECT_EQ(StudioRig::filesIn(rig->exportsFolder()).size(), static_cast<std::size_t>(kExposures));

  // The first run's session is the one with later cycles; the second run's
  // has only its first so far.
  const std::vector<fs::path> sessions = rig->sessionFolders();
  const auto firstRun = std::find_if(sessions.begin(), sessions.end(),
                                     [](const fs::path& folder) { return fs::exists(folder / "capture-000002"); });
  ASSERT_NE(firstRun, sessions.end());
  const fs::path session = *firstRun;
  for (const char* name : {"identity.json", "link-initialize.jsonl", "identity-after-link-initialize.json"}) {
    EXPECT_TRUE(fs::is_regular_file(session / name)) << name;
  }
  for (const char* cycle : {"capture", "capture-000002", "capture-000003"}) expectCycleEvidence(session / cycle);

  const std::vector<std::string> events = rig->journalEvents();
  EXPECT_EQ(countOf(events, "automatic_link_initialization_started"), 1) << rig->report();
  EXPECT_EQ(countOf(events, "automatic_link_initialization_finished"), 1) << rig->report();
  EXPECT_EQ(countOf(events, "delivery_completed"), kExposures) << rig->report();
  EXPECT_EQ(countOf(events, "automatic_capture_failed"), 0) << rig->report();

  expectCleanQuit(*rig);
}

TEST_F(AutomaticCaptureEndToEnd, AnImageKeptInTheDockedSensorIsDownloadedOnceConfirmedAndAutomaticCaptureResumes) {
  const std::unique_ptr<StudioRig> rig =
      rigFor(scenario(Json::array({{{"at", 0.0},
                                    {"action", "store-image"},
                                    {"phantom", "smooth"},
                                    {"temperatureCode", kCalibratedTemperatureCode}}})));
  ASSERT_TRUE(rig);
  ASSERT_TRUE(rig->launchStudio()) << "no window appeared\n" << rig->report();

  // Offered while the continuous receiver waits with the sensor docked.
  ASSERT_TRUE(StudioRig::waitFor([&] {
    const std::vector<std::string> download = rig->lastTraceFields("download");
    return download.size() == 3 && download.front() == "enabled";
  })) << rig->report();
  ASSERT_TRUE(rig->waitForTrace("download-hint", "From sensor memory · No new exposure")) << rig->report();
  rig->screenshot("stored-image-offered");
  const std::vector<std::string> button = rig->lastTraceFields("download");
  rig->clickAt(std::stoi(button[1]), std::stoi(button[2]));

  ASSERT_TRUE(rig->waitForTrace("sheet", "Download the image stored in the sensor?\tDownload Last Image\tCancel"))
      << rig->report();
  const std::optional<std::string> sheet = rig->waitForSheetWindow();
  ASSERT_TRUE(sheet) << "no sheet window\n" << rig->report();
  rig->screenshot("stored-image-confirmation");
  EXPECT_EQ(countOf(rig->journalEvents(), "stored_image_download_requested_by_user"), 0)
      << "requested before the confirmation";
  // The confirming button is the sheet's default one.
  rig->pressKey(*sheet, "Return");

  ASSERT_TRUE(rig->waitForJournalEvent("stored_image_download_requested_by_user")) << rig->report();
  ASSERT_TRUE(StudioRig::waitFor([&] { return StudioRig::filesIn(rig->exportsFolder()).size() == 1; }))
      << rig->report();
  ASSERT_TRUE(rig->waitForJournalEvent("delivery_completed")) << rig->report();
  rig->screenshot("stored-image-delivered");
  EXPECT_TRUE(rig->waitForJournalEvent("stored_image_automatic_resume")) << rig->report();
  EXPECT_EQ(StudioRig::filesIn(rig->exportsFolder()).size(), 1u);
  EXPECT_EQ(countOf(rig->journalEvents(), "automatic_capture_failed"), 0) << rig->report();

  expectCleanQuit(*rig);
}

// Refusals before any capture: each shows its texts, journals the failure,
// delivers nothing and lets the studio quit.
struct Refusal {
  std::string name;
  Json devices;
  bool leaseHeldElsewhere;
  std::string title;
  std::string detail;
};

TEST_F(AutomaticCaptureEndToEnd, RefusedRunsShowWhyAndDeliverNothing) {
  // Docks outside the approved pair, so that the capture gate decides
  // without a link initialization first.
  const auto unapprovedDockWithSensor = [](const std::string& sensorSerial) {
    return quickDevices({{"dock", {{"usbSerial", "OSTDOCK00002"}}}, {"sensor", {{"sensorSerial", sensorSerial}}}});
  };
  const std::vector<Refusal> refusals = {
      // A serial the receiver reports but the studio does not accept.
      {"identity-refused", unapprovedDockWithSensor("SABCDEF1"), false, kCheckTitle,
       "Studio could not verify the docked sensor identity. Reseat it before continuing."},
      // A well-formed serial for which no calibration exists.
      {"calibration-missing", unapprovedDockWithSensor("S0000003"), false, kCheckTitle,
       "Studio could not verify the calibration of this sensor. Saved raw data stays preserved; reseat it before "
       "continuing."},
      {"receiver-busy", quickDevices(), true, "Receiver already in use",
       "Another Ostrel receiver is using the sensor or dock. Close that receiver when its image is safe, then redock "
       "the sensor. Studio retries automatically after fresh docking. The other receiver's image state is not known "
       "here."},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    const std::unique_ptr<StudioRig> rig = rigFor(scenario(Json::array(), refusal.devices));
    ASSERT_TRUE(rig);
    if (refusal.leaseHeldElsewhere) {
      ASSERT_TRUE(rig->holdReceiverLease());
    }
    ASSERT_TRUE(rig->launchStudio()) << "no window appeared\n" << rig->report();

    EXPECT_TRUE(rig->waitForTrace("title", refusal.title)) << rig->report();
    EXPECT_TRUE(rig->waitForTrace("detail", refusal.detail)) << rig->report();
    EXPECT_TRUE(rig->waitForJournalEvent("automatic_capture_failed")) << rig->report();
    rig->screenshot("refusal-" + refusal.name);
    EXPECT_TRUE(StudioRig::filesIn(rig->exportsFolder()).empty());
    expectCleanQuit(*rig);
  }
}

// The operator (or a logout's SIGTERM) quits while the docked sensor is
// still being checked: the studio stops its receiver once and ends with
// status 0, with no alert and no failure, every receiver log reported
// before the journal's end.
TEST_F(AutomaticCaptureEndToEnd, AQuitRightAfterDockingStopsTheReceiverAndEndsWithoutAnAlert) {
  const std::unique_ptr<StudioRig> rig = rigFor(scenario(Json::array()));
  ASSERT_TRUE(rig);
  ASSERT_TRUE(rig->launchStudio()) << "no window appeared\n" << rig->report();
  ASSERT_TRUE(rig->waitForJournalEvent("helper_launch_requested")) << rig->report();
  expectCleanQuit(*rig);

  const std::vector<std::string> events = rig->journalEvents();
  EXPECT_EQ(countOf(events, "automatic_capture_failed"), 0) << rig->report();
  const std::vector<std::string> trace = rig->traceLines();
  EXPECT_FALSE(std::any_of(trace.begin(), trace.end(),
                           [](const std::string& line) { return line.rfind("warning\t", 0) == 0; }))
      << rig->report();
  // Each receiver launch's log reported, after the quit began and before the journal's end.
  const auto terminating = std::find(events.begin(), events.end(), "application_terminating");
  ASSERT_NE(terminating, events.end()) << rig->report();
  EXPECT_EQ(events.back(), "journal_finished") << rig->report();
  EXPECT_EQ(countOf(events, "helper_stderr_finished"), countOf(events, "helper_launch_requested")) << rig->report();
  // A stopped capture receiver ends in order (one SIGINT), never killed by a second.
  for (const Json& record : rig->journalRecords()) {
    if (record.value("event", "") != "helper_exited" || record["fields"].value("kind", "") != "receiver") continue;
    EXPECT_FALSE(record["fields"].contains("terminationSignal")) << record.dump();
  }
}

}  // namespace
}  // namespace ostrel::studio::testing
