// SIGKILL at every observable point of a real `ostrelctl capture` and a real
// `ostrelctl download-last-docked` on the simulated dock and sensor: after
// each kill the cycle folder holds either no manifest or one that matches
// every file it lists, no file was replaced or changed after it was closed,
// the journal is a gapless run of records (only its last line may be torn by
// the kill) and the next receiver takes the lease at once on the same lock
// file.

#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/small_file.h"
#include "common/unique_fd.h"
#include "protocol/receiver_command_line.h"
#include "tests/crash/kill_series.h"
#include "tests/support/capture/capture_scenario.h"
#include "tests/support/child_process.h"
#include "tests/support/simulator_daemon.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::crash {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSensorSerial = "S0000001";
// Runs overlap on separate simulated buses and private storage folders; a
// few at a time keep the series short without starving the receivers.
constexpr unsigned kWorkers = 4;

using testing::SpawnedSimulatorDaemon;

// The devices' reaction; a refusal shows in the run's own checks.
void sendAction(SpawnedSimulatorDaemon& daemon, const Json& command) {
  Error ignored;
  static_cast<void>(daemon.send(command, &ignored));
}

class CrashConsistencyTest : public ::testing::Test {
 protected:
  CrashConsistencyTest() {
    const fs::path installed = folder_.path() / "installed";
    fs::create_directory(installed);
    setup_.root = folder_.path();
    setup_.studio = testing::copyExecutable(OSTREL_STAND_IN_PARENT, installed, "OstrelStudio");
    setup_.receiver = testing::copyExecutable(OSTREL_RECEIVER_PROGRAM, installed, "ostrelctl");
    setup_.simulator = OSTREL_SIMULATOR_DAEMON;
    setup_.scenario = OSTREL_QUICK_DEVICES_SCENARIO;
    setup_.sensorSerial = kSensorSerial;
  }

  void SetUp() override {
    // The image is encoded once here rather than by every simulator run.
    const std::vector<std::uint8_t>& payload = fixtures::capturePhantomPayload();
    payloadFile_ = folder_.path() / "phantom-payload.bin";
    UniqueFd file(::open(payloadFile_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    Error error;
    ASSERT_TRUE(writeFully(file.get(), payload.data(), payload.size(), &error)) << error.debugString();
    std::string failure;
    identityLog_ = writeIdentityLog(setup_, &failure);
    ASSERT_FALSE(identityLog_.empty()) << failure;
  }

  // The reference run must end by itself, whole; its labels are the kill
  // points, and they must reach every phase named in `phases`.
  std::vector<std::string> killPoints(const std::vector<std::string>& phases) {
    const RunReport reference = referenceRun(setup_);
    EXPECT_TRUE(reference.faults.empty()) << ::testing::PrintToString(reference.faults);
    EXPECT_FALSE(reference.trace.killed);
    EXPECT_FALSE(reference.trace.progress.empty());
    if (!reference.trace.progress.empty()) {
      const Json& last = reference.trace.progress.back();
      EXPECT_EQ(jsonString(last, "event"), "capture_finished");
      EXPECT_TRUE(jsonBoolEquals(last, "evidencePersisted", true)) << last.dump();
    }
    for (const std::string& phase : phases) {
      EXPECT_NE(std::find(reference.trace.labels.begin(), reference.trace.labels.end(), phase),
                reference.trace.labels.end())
          << phase << " missing from " << ::testing::PrintToString(reference.trace.labels) << "\nstandard error:\n"
          << reference.trace.standardError;
    }
    return killPointsFrom(reference.trace.labels);
  }

  void expectSoundAfterEveryKill(const std::vector<std::string>& points) {
    const std::vector<RunReport> reports = killSeries(setup_, points, kWorkers);
    std::size_t killed = 0;
    for (const RunReport& report : reports) {
      SCOPED_TRACE("killed after " + report.killPoint);
      EXPECT_TRUE(report.faults.empty()) << ::testing::PrintToString(report.faults);
      killed += report.trace.killed ? 1 : 0;
    }
    RecordProperty("killPoints", static_cast<int>(points.size()));
    RecordProperty("killed", static_cast<int>(killed));
  }

  testing::TemporaryFolder folder_;
  SeriesSetup setup_;
  fs::path identityLog_;
  fs::path payloadFile_;
};

TEST_F(CrashConsistencyTest, CaptureCycleKilledAnywhereLeavesSoundEvidence) {
  setup_.layout = wirelessCaptureLayout();
  setup_.cycleFolderName = "capture";
  setup_.arguments = [this](const fs::path& session) {
    return protocol::captureCommandLine((session / "capture").string(), identityLog_.string(), {.progress = true});
  };
  // The operator's part, paced by what the receiver reports: lift the sensor
  // once the receiver listens, report Ready once it saw the lift, expose once
  // it announced Ready.
  setup_.controller = [this](const Json& record, SpawnedSimulatorDaemon& daemon, ReceiverProcess&) {
    const std::string event = jsonString(record, "event").value_or("");
    if (event == "receiver_listening") sendAction(daemon, {{"action", "lift"}});
    if (event == "sensor_undocked") sendAction(daemon, {{"action", "ready"}});
    if (event == "sensor_ready") sendAction(daemon, {{"action", "expose"}, {"payloadFile", payloadFile_.string()}});
  };
  const std::vector<std::string> points = killPoints({
      "folder capture #1",                   // before any file
      "created events.jsonl #1",             // journal only
      "progress image_transfer_started #1",  // during reception
      "closed endpoint-82-stream.bin #1",    // between evidence writes
      "closed events.jsonl #1",              // journal closed, manifest next
      "created manifest.json #1",            // the manifest in place
      "report #1",                           // summary printed
  });
  expectSoundAfterEveryKill(points);
}

TEST_F(CrashConsistencyTest, DockedDownloadKilledAnywhereLeavesSoundEvidence) {
  setup_.layout = dockedDownloadLayout();
  setup_.cycleFolderName = "download";
  setup_.arguments = [this](const fs::path& session) {
    return protocol::downloadLastDockedCommandLine((session / "download").string(), identityLog_.string());
  };
  setup_.prepareDevices = [this](SpawnedSimulatorDaemon& daemon, Error* error) {
    return daemon.send({{"action", "store-image"}, {"payloadFile", payloadFile_.string()}}, error);
  };
  setup_.controller = [](const Json&, SpawnedSimulatorDaemon&, ReceiverProcess&) {};
  const std::vector<std::string> points = killPoints({
      "folder download #1",
      "created events.jsonl #1",
      "progress image_transfer_started #1",
      "closed endpoint-82-stream.bin #1",
      "closed events.jsonl #1",                // journal closed, manifest next
      "created manifest-uncommitted.json #1",  // written, not yet committed
      "renamed to manifest.json #1",           // committed, folder not yet synchronised
      "report #1",
  });
  expectSoundAfterEveryKill(points);
}

}  // namespace
}  // namespace ostrel::crash
