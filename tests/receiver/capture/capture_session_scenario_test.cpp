// Capture sessions end to end against the in-process simulated dock and
// sensor on virtual time: for each scripted scenario the exit status, the
// outcome, the manifest and what the bus saw written.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/digest.h"
#include "common/unique_fd.h"
#include "imaging/delivery/manifest_rules.h"
#include "imaging/delivery/recent_capture_finder.h"
#include "platform/simulator/wire_bytes.h"
#include "protocol/device_protocol.h"
#include "protocol/evidence_names.h"
#include "synthetic/payload/payload_encoder.h"
#include "synthetic/payload/phantoms.h"
#include "tests/support/capture/capture_scenario.h"

namespace ostrel {
namespace {

using fixtures::CaptureRunResult;
using fixtures::CaptureScenario;

// Command numbers as they appear among the writes to the dock. The dock address must be the first
// command of a run, and the command test looks for the other three.
constexpr std::uint32_t kScan = 0x58;
constexpr std::uint32_t kFlags = 0x3F;
constexpr std::uint32_t kStatusRequest = 0x2A;
constexpr std::uint32_t kDockAddress = 0x48;

// A file that can't be opened reads as empty. The digest checks depend on this: a cycle that
// received nothing has no payload file, and its manifest must then carry the digest of empty data.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The payload of the phantom's first `rows` rows only.
std::vector<std::uint8_t> truncatedPhantomPayload(std::size_t rows) {
  Error error;
  auto encoded = fixtures::encodePayloadForImage(fixtures::smoothPhantomWithNoise(), 0x0200, &error);
  auto records = fixtures::encodeRowRecords(encoded->rows, &error);
  // Rows are cut before the payload is assembled, so the result is properly built but short,
  // unlike a stream cut in the middle. `rows` must not exceed the encoded count, because resize
  // would then append blank records.
  records->resize(rows);
  return fixtures::assemblePayload(*records);
}

// What the manifest of one cycle must say. Apart from `successful`, the members are compared
// directly with manifest fields.
struct CycleExpectation {
  std::string outcome;
  // Not compared with a manifest field: together with payloadComplete it tells whether calibration
  // and the latest-capture finder must accept the cycle.
  bool successful = false;
  bool terminalSeen = false;
  bool payloadComplete = false;
  std::string transportEndState;
};

// One scripted run and its expected end. The table fills these members by position, so a new
// member belongs at the end, with a default, or the rows shift.
struct Scenario {
  std::string name;
  bool continuous = false;
  // Host deadline in seconds. The scenarios that must end by it give 5 or 20; with 0 a run can
  // outlast the 40-second stalls below.
  double hostWait = 0;
  std::function<void(CaptureScenario&)> script;
  int status = 0;
  // May be shorter than the number of cycles the run began: a cycle whose folder could not be made
  // has no entry.
  std::vector<CycleExpectation> cycles;  // one per cycle folder that must hold a manifest
  std::string finalOutcome;              // of the last capture_finished record
  // Checks for this scenario alone, run after the common ones, when the manifests have already
  // been compared.
  std::function<void(CaptureScenario&, const CaptureRunResult&)> extra = nullptr;
  std::string folder = "capture";  // the run's folder below the scenario's, as given on the command line
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Scenario. Failure messages then show the scenario's name.
void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

// Continuous runs: "NEXT\n" once the first cycle's sensor has left the dock,
// then once per later cycle at the given bus times.
void acknowledge(CaptureScenario& s, std::initializer_list<double> times) {
  // Each time sends one whole message. A run needs one for each cycle, including the last one that
  // ends by redocking: three images and a redock take four.
  for (double t : times) s.controllerWrite(t, "NEXT\n");
}

// The layout the latest-capture finder searches: this root, a session folder below it, and the
// cycle folders inside that.
constexpr const char* kCapturesRoot = "Captures";
constexpr const char* kSessionName = "session-0a1b2c3d-0000-4000-8000-000000000001";

const CycleExpectation kCompleteCycle{"complete", true, true, true, "terminal_seen"};
// An idle redock is a normal end with status 0, but it leaves no image, so calibration and the
// finder must refuse the cycle.
const CycleExpectation kRedockedCycle{"redocked", false, false, false, "idle_redock_no_image"};

// Builds the table. Script times are bus seconds from the start of the run;
// scriptLiftAndExpose(1.0, 12.0) lifts the sensor at 1 s and exposes at 12 s.
std::vector<Scenario> scenarios() {
  using sim::ImageStreamFaults;
  using sim::SimulatedBus;
  return {
      {"one_shot_happy_cycle",
       false,
       0,
       [](CaptureScenario& s) { s.scriptLiftAndExpose(1.0, 12.0); },
       0,
       {kCompleteCycle},
       "complete",
       [](CaptureScenario&, const CaptureRunResult& r) {
         // Exactly one: readiness that is withdrawn and granted again would publish a second
         // record, as in the reconnect scenario.
         EXPECT_EQ(r.events("sensor_ready").size(), 1u);
         EXPECT_EQ(r.dockCommands.front(), kDockAddress);
       }},
      {"continuous_one_image_then_idle_redock",
       true,
       0,
       [](CaptureScenario& s) {
         // The write at 1.5 s follows the lift and the one at 16 s follows the first image. The
         // redock at 18 s then finds cycle 2 without an image.
         s.scriptLiftAndExpose(1.0, 12.0);
         acknowledge(s, {1.5, 16.0});
         s.at(18.0, [](SimulatedBus& b) { b.dockSensor(); });
       },
       0,
       {kCompleteCycle, kRedockedCycle},
       "redocked",
       [](CaptureScenario&, const CaptureRunResult& r) {
         // ASSERT, because the next line indexes the second record.
         ASSERT_EQ(r.events("cycle_waiting").size(), 2u);
         EXPECT_EQ(r.events("cycle_waiting")[1]["captureDirectory"], "capture-000002");
         EXPECT_EQ(r.events("capture_finished").size(), 2u);
       }},
      {"three_continuous_cycles",
       true,
       0,
       [](CaptureScenario& s) {
         // Exposures come at 12, 20 and 28 s, and each later one follows its acknowledgement by
         // four seconds: 16 before 20, 24 before 28. The message at 32 s serves the cycle that
         // ends with the redock at 36 s.
         s.scriptLiftAndExpose(1.0, 12.0);
         acknowledge(s, {1.5, 16.0, 24.0, 32.0});
         s.at(20.0, [](SimulatedBus& b) { b.expose(fixtures::capturePhantomPayload()); });
         s.at(28.0, [](SimulatedBus& b) { b.expose(fixtures::capturePhantomPayload()); });
         s.at(36.0, [](SimulatedBus& b) { b.dockSensor(); });
       },
       0,
       {kCompleteCycle, kCompleteCycle, kCompleteCycle, kRedockedCycle},
       "redocked",
       [](CaptureScenario&, const CaptureRunResult& r) {
         // Four cycles run, but three cycle_ready records are expected.
         EXPECT_EQ(r.events("cycle_ready").size(), 3u);
         // Commands go out in cycle 1 before its exposure only: every scan,
         // flags and status request precedes the first image.
         EXPECT_TRUE(r.violations.empty());
       }},
      // The run's folder given with a trailing slash: every later cycle is
      // made beside the first, where the latest-capture finder looks.
      {"continuous_root_given_with_trailing_slash",
       true,
       0,
       [](CaptureScenario& s) {
         // Just the session folder is prepared here. The cycle folders must be made by the run,
         // which the listing below checks.
         std::filesystem::create_directories(s.sessionFolder / kCapturesRoot / kSessionName);
         s.scriptLiftAndExpose(1.0, 12.0);
         acknowledge(s, {1.5, 16.0, 24.0});
         s.at(20.0, [](SimulatedBus& b) { b.expose(fixtures::capturePhantomPayload()); });
         s.at(28.0, [](SimulatedBus& b) { b.dockSensor(); });
       },
       0,
       {kCompleteCycle, kCompleteCycle, kRedockedCycle},
       "redocked",
       [](CaptureScenario& s, const CaptureRunResult&) {
         const std::filesystem::path session = s.sessionFolder / kCapturesRoot / kSessionName;
         std::vector<std::string> names;
         for (const auto& entry : std::filesystem::directory_iterator(session)) {
           names.push_back(entry.path().filename().string());
         }
         // directory_iterator gives entries in no fixed order, so the names are sorted before they
         // are compared.
         std::sort(names.begin(), names.end());
         EXPECT_EQ(names, (std::vector<std::string>{"capture", "capture-000002", "capture-000003"}));
         // Appending "-000002" to a root that still ends in a slash would put the next cycle
         // inside the first one's folder, so no directory may be found there.
         for (const auto& entry : std::filesystem::directory_iterator(session / "capture")) {
           EXPECT_FALSE(entry.is_directory()) << entry.path();
         }
         Error error;
         const auto search = OstrelSearchLatestSuccessfulCapture(s.sessionFolder / kCapturesRoot, &error);
         ASSERT_TRUE(search) << error.debugString();
         ASSERT_TRUE(search->latest);
         // The third folder is newer, but its cycle ended by redocking without an image, so the
         // second is the latest success.
         EXPECT_EQ(search->latest->captureURL, session / "capture-000002");
       },
       std::string(kCapturesRoot) + "/" + kSessionName + "/capture/"},
      // A link planted where the next cycle's folder goes: the first cycle
      // keeps its evidence, the run ends with 7 and says why.
      {"continuous_next_cycle_folder_taken_by_a_link",
       true,
       0,
       [](CaptureScenario& s) {
         // The link leads to a directory that exists, so a check that follows links would take it
         // for a usable folder.
         std::filesystem::create_directory_symlink("/tmp", s.sessionFolder / "capture-000002");
         s.scriptLiftAndExpose(1.0, 12.0);
         acknowledge(s, {1.5});
       },
       7,
       {kCompleteCycle},
       "failed",
       [](CaptureScenario& s, const CaptureRunResult& r) {
         EXPECT_NE(r.standardError.find("Unable to prepare another new private capture directory.\n"),
                   std::string::npos);
         // The final record names cycle 2 although that cycle never got a folder. That is why the
         // expectations above list one manifest for two cycles.
         EXPECT_EQ(r.finished()["captureIndex"], 2);
         // The run must leave the entry it found in place and not replace it.
         EXPECT_TRUE(std::filesystem::is_symlink(s.sessionFolder / "capture-000002"));
       }},
      {"host_deadline_without_image",
       false,
       5.0,
       [](CaptureScenario& s) { s.at(1.0, [](SimulatedBus& b) { b.liftSensor(); }); },
       6,
       {{"timeout_waiting_for_image", false, false, false, "terminal_missing_exact_eof"}},
       "timeout_waiting_for_image"},
      {"sensor_error_word",
       false,
       0,
       [](CaptureScenario& s) {
         s.at(1.0, [](SimulatedBus& b) { b.liftSensor(); });
         // The second argument makes this an error: the flood scenario sends the same 0x0004 with
         // 0 there as an idle status.
         s.at(4.0, [](SimulatedBus& b) { b.sendStatus(0x0004, 0x0001); });
       },
       7,
       {{"sensor_error", false, false, false, "terminal_missing_exact_eof"}},
       "sensor_error",
       [](CaptureScenario& s, const CaptureRunResult&) { EXPECT_EQ(s.manifest(1)["sensorErrorDetected"], 1); }},
      {"stall_after_first_bytes",
       false,
       0,
       [](CaptureScenario& s) {
         // The 40-second pause is longer than the 30 seconds without byte progress after which a
         // transfer counts as stalled.
         ImageStreamFaults faults;
         faults.stallBeforeFrame = 200;
         faults.stallSeconds = 40.0;
         s.scriptLiftAndExpose(1.0, 12.0, faults);
       },
       7,
       {{"transfer_stalled", false, false, false, "terminal_missing_exact_eof"}},
       "transfer_stalled"},
      {"missing_terminal_after_grace",
       false,
       0,
       [](CaptureScenario& s) {
         // The rows all arrive and just the terminal frame is missing. After the grace time this
         // still counts as a success with status 0, and the finder must accept the cycle.
         ImageStreamFaults faults;
         faults.dropTerminal = true;
         s.scriptLiftAndExpose(1.0, 12.0, faults);
       },
       0,
       {{"complete_payload_missing_transport_terminal", true, false, true, "terminal_missing_exact_eof"}},
       "complete_payload_missing_transport_terminal"},
      {"truncated_transport_tail",
       false,
       0,
       [](CaptureScenario& s) {
         ImageStreamFaults faults;
         // The stream stops after 525733 bytes. The payload is therefore complete while
         // terminalSeen stays false, and the leftover bytes make this status 6 where a cleanly
         // missing terminal gives 0.
         faults.cutAtStreamByte = 525736 - 3;  // every row arrived; the stream ends inside the terminal frame
         s.scriptLiftAndExpose(1.0, 12.0, faults);
       },
       6,
       {{"complete_payload_truncated_transport_tail", false, false, true, "truncated_transport_tail"}},
       "complete_payload_truncated_transport_tail",
       [](CaptureScenario& s, const CaptureRunResult&) {
         EXPECT_EQ(s.manifest(1)["independentFailureDetected"], true);
       }},
      {"terminal_after_1349_rows",
       false,
       0,
       [](CaptureScenario& s) {
         // The steps are written out because this scenario exposes a payload of its own: 1349 of
         // 1350 rows, followed by a proper terminal. Seeing the terminal must not make up for the
         // missing row.
         s.at(1.0, [](SimulatedBus& b) { b.liftSensor(); });
         s.at(2.0, [](SimulatedBus& b) { b.setSensorReady(true); });
         s.at(12.0, [](SimulatedBus& b) { b.expose(truncatedPhantomPayload(1349)); });
       },
       7,
       {{"incomplete_payload_after_terminal", false, true, false, "terminal_seen"}},
       "incomplete_payload_after_terminal"},
      {"sigint_during_reception",
       false,
       0,
       [](CaptureScenario& s) {
         // The 10-second pause keeps the transfer open when the signal comes at 14 s, and it is
         // too short to be reported as a stall. The status is 128 + 2 = 130.
         ImageStreamFaults faults;
         faults.stallBeforeFrame = 200;
         faults.stallSeconds = 10.0;
         s.scriptLiftAndExpose(1.0, 12.0, faults);
         s.signalAt(14.0, SIGINT);
       },
       130,
       {{"cancelled", false, false, false, "terminal_missing_exact_eof"}},
       "cancelled",
       [](CaptureScenario& s, const CaptureRunResult&) { EXPECT_EQ(s.manifest(1)["cancelled"], true); }},
      {"sigint_then_sigterm_first_wins",
       false,
       0,
       [](CaptureScenario& s) {
         s.at(1.0, [](SimulatedBus& b) { b.liftSensor(); });
         // Both signals come at the same bus time, so their order of entry decides: the status is
         // 130 for SIGINT, not 143 for SIGTERM.
         s.signalAt(3.0, SIGINT);
         s.signalAt(3.0, SIGTERM);
       },
       130,
       {{"cancelled", false, false, false, "terminal_missing_exact_eof"}},
       "cancelled"},
      {"sigterm_before_the_folder_exists",
       false,
       0,
       [](CaptureScenario& s) { s.signalAt(0.0, SIGTERM); },
       143,
       {},
       "cancelled",
       [](CaptureScenario& s, const CaptureRunResult& r) {
         // A signal at time 0 ends the run before there is a folder, so no manifest is expected,
         // but the run must still report its end once. The status is 128 + 15 = 143.
         EXPECT_FALSE(std::filesystem::exists(s.cycleFolder(1)));
         EXPECT_EQ(r.events("capture_finished").size(), 1u);
       }},
      {"malformed_controller_input",
       true,
       0,
       [](CaptureScenario& s) {
         s.scriptLiftAndExpose(1.0, 12.0);
         // As long as a valid message and ended by a newline, so it must be refused for its
         // content.
         s.controllerWrite(1.5, "NEXX\n");
       },
       7,
       {{"command_channel_error", false, false, false, "terminal_missing_exact_eof"}},
       "command_channel_error"},
      {"controller_pipe_closed",
       true,
       0,
       [](CaptureScenario& s) {
         s.scriptLiftAndExpose(1.0, 12.0);
         // The pipe closes without a single message, and losing the controller ends the run just
         // as a bad message does.
         s.controllerClose(1.5);
       },
       7,
       {{"command_channel_error", false, false, false, "terminal_missing_exact_eof"}},
       "command_channel_error"},
      {"acknowledgement_split_over_two_reads",
       true,
       0,
       [](CaptureScenario& s) {
         s.scriptLiftAndExpose(1.0, 12.0);
         // The message comes in two parts 0.3 s apart, so the reader has to keep "NE" until the
         // rest arrives and must not judge it as a message.
         s.controllerWrite(1.5, "NE");
         s.controllerWrite(1.8, "XT\n");
         s.controllerWrite(16.0, "NEXT\n");
         s.at(18.0, [](SimulatedBus& b) { b.dockSensor(); });
       },
       0,
       {kCompleteCycle, kRedockedCycle},
       "redocked"},
      {"dock_address_preflight_unanswered",
       false,
       0,
       [](CaptureScenario& s) {
         // The rule holds back the reply to the address request. The run then ends with status 3,
         // before the transport is evaluated.
         sim::SimReplyRule rule;
         rule.command = kDockAddress;
         rule.withhold = true;
         s.bus->addReplyRule(rule);
       },
       3,
       {{"command_channel_error", false, false, false, "not_evaluated"}},
       "command_channel_error",
       [](CaptureScenario&, const CaptureRunResult& r) {
         // The whole list is compared: the request isn't repeated and no other command follows the
         // failed preflight.
         EXPECT_EQ(r.dockCommands, std::vector<std::uint32_t>{kDockAddress});
       }},
      {"dock_address_all_zero",
       false,
       0,
       [](CaptureScenario& s) {
         sim::SimReplyRule rule;
         rule.command = kDockAddress;
         // Here the dock does answer, but with six zero bytes. The run must refuse the value
         // itself and end as it does without a reply.
         rule.payload = std::vector<std::uint8_t>(6, 0);
         s.bus->addReplyRule(rule);
       },
       3,
       {{"command_channel_error", false, false, false, "not_evaluated"}},
       "command_channel_error",
       [](CaptureScenario&, const CaptureRunResult& r) {
         EXPECT_NE(r.standardError.find("Dock address preflight failed: invalid all-zero address"), std::string::npos);
       }},
      {"different_sensor_docked_in_later_cycle",
       true,
       0,
       [](CaptureScenario& s) {
         s.scriptLiftAndExpose(1.0, 12.0);
         acknowledge(s, {1.5, 16.0});
         s.at(18.0, [](SimulatedBus& b) {
           // Both serials differ from the expected sensor's. The change comes in cycle 2, so the
           // first cycle keeps its complete evidence while the run ends with 7.
           sim::SimSensorConfig other;
           other.usbSerial = "OSTSENSOR002";
           other.sensorSerial = "S0000002";
           b.addSensor(other, true);
         });
       },
       7,
       {kCompleteCycle, {"command_channel_error", false, false, false, "terminal_missing_exact_eof"}},
       "command_channel_error",
       [](CaptureScenario&, const CaptureRunResult& r) {
         EXPECT_NE(r.standardError.find("The unique live dock or sensor identity changed."), std::string::npos);
       }},
      {"wireless_disconnect_before_exposure_then_reconnect",
       false,
       0,
       [](CaptureScenario& s) {
         // The exposure waits until 25 s, which leaves 19 seconds after the drop at 6 s for the
         // link to return and for readiness to be granted again.
         s.scriptLiftAndExpose(1.0, 25.0);
         s.at(6.0, [](SimulatedBus& b) { b.dropWirelessLink(); });
       },
       0,
       {kCompleteCycle},
       "complete",
       [](CaptureScenario& s, const CaptureRunResult& r) {
         // Readiness is withdrawn on the lost link and granted afresh after reconnection.
         const std::vector<std::uint8_t> journal = readFile(s.cycleFolder(1) / "events.jsonl");
         const std::string text(journal.begin(), journal.end());
         EXPECT_NE(text.find("\"reason\":\"wireless_disconnected\""), std::string::npos);
         EXPECT_GE(r.events("sensor_ready").size(), 2u);
       }},
      {"link_lost_before_exposure",
       false,
       20.0,
       [](CaptureScenario& s) {
         s.at(1.0, [](SimulatedBus& b) { b.liftSensor(); });
         s.at(2.0, [](SimulatedBus& b) { b.setSensorReady(true); });
         // The sensor never comes back into range, so the 20-second host deadline ends the cycle.
         // A lost link without an exposure counts as a timeout (6), not as an error (7).
         s.at(6.0, [](SimulatedBus& b) { b.setSensorInRange(false); });
       },
       6,
       {{"timeout_waiting_for_image", false, false, false, "terminal_missing_exact_eof"}},
       "timeout_waiting_for_image"},
      {"wireless_disconnect_after_exposure",
       false,
       0,
       [](CaptureScenario& s) {
         ImageStreamFaults faults;
         faults.stallBeforeFrame = 200;
         faults.stallSeconds = 40.0;
         s.scriptLiftAndExpose(1.0, 12.0, faults);
         // The link drops during the stalled transfer, one second after the exposure. The cycle
         // must still end as a stall, as it does without the drop.
         s.at(13.0, [](SimulatedBus& b) { b.dropWirelessLink(); });
       },
       7,
       {{"transfer_stalled", false, false, false, "terminal_missing_exact_eof"}},
       "transfer_stalled"},
      {"continuous_ready_withdrawn_then_exposure",
       true,
       0,
       [](CaptureScenario& s) {
         s.scriptLiftAndExpose(1.0, 12.0);
         acknowledge(s, {1.5});
         // Readiness is taken back at 6 s and not given again, so the exposure at 12 s meets a
         // receiver that isn't prepared.
         s.at(6.0, [](SimulatedBus& b) { b.setSensorReady(false); });
       },
       7,
       {{"command_channel_error", false, false, false, "terminal_missing_exact_eof"}},
       "command_channel_error",
       [](CaptureScenario&, const CaptureRunResult& r) {
         EXPECT_NE(r.standardError.find("Exposure arrived before the next capture was safely prepared."),
                   std::string::npos);
       }},
      {"continuous_exposure_status_before_ready",
       true,
       0,
       [](CaptureScenario& s) {
         s.at(1.0, [](SimulatedBus& b) { b.liftSensor(); });
         acknowledge(s, {1.5});
         // No image is sent: the exposure flag in a status frame is enough to end the run when the
         // sensor was never Ready.
         s.at(1.9, [](SimulatedBus& b) { b.sendStatus(protocol::status_flag::kExposure, 0); });
       },
       7,
       {{"command_channel_error", false, false, false, "terminal_missing_exact_eof"}},
       "command_channel_error",
       [](CaptureScenario&, const CaptureRunResult& r) {
         EXPECT_NE(r.standardError.find("Exposure arrived before the next capture was safely prepared."),
                   std::string::npos);
       }},
      {"continuous_image_bytes_before_ready",
       true,
       0,
       [](CaptureScenario& s) {
         s.at(1.0, [](SimulatedBus& b) { b.liftSensor(); });
         acknowledge(s, {1.5});
         // Four bytes don't make a whole frame, so the end state is a truncated tail, whereas the
         // early exposure flag above leaves the stream empty.
         s.at(1.9, [](SimulatedBus& b) { b.injectImageBytes(sim::SimRole::Dock, {0x01, 0x02, 0x03, 0x04}); });
       },
       7,
       {{"command_channel_error", false, false, false, "truncated_transport_tail"}},
       "command_channel_error",
       [](CaptureScenario&, const CaptureRunResult& r) {
         EXPECT_NE(r.standardError.find("Image bytes arrived before a prepared and verified Ready capture."),
                   std::string::npos);
       }},
      {"acknowledgement_before_it_is_allowed",
       true,
       0,
       [](CaptureScenario& s) {
         // The message is valid but comes before the sensor is lifted at 1 s, when no
         // acknowledgement is due yet.
         s.controllerWrite(0.0, "NEXT\n");
         s.scriptLiftAndExpose(1.0, 12.0);
       },
       7,
       {{"command_channel_error", false, false, false, "terminal_missing_exact_eof"}},
       "command_channel_error",
       [](CaptureScenario&, const CaptureRunResult& r) {
         EXPECT_NE(r.standardError.find("Unexpected or excessive continuous-capture acknowledgement."),
                   std::string::npos);
       }},
      {"acknowledgement_doubled",
       true,
       0,
       [](CaptureScenario& s) {
         s.scriptLiftAndExpose(1.0, 12.0);
         // The first message would be accepted at this time; the second, in the same write, is one
         // too many and ends the run.
         s.controllerWrite(1.5, "NEXT\nNEXT\n");
       },
       7,
       {{"command_channel_error", false, false, false, "terminal_missing_exact_eof"}},
       "command_channel_error",
       [](CaptureScenario&, const CaptureRunResult& r) {
         EXPECT_NE(r.standardError.find("Unexpected or excessive continuous-capture acknowledgement."),
                   std::string::npos);
       }},
      {"acknowledgement_with_carriage_return",
       true,
       0,
       [](CaptureScenario& s) {
         s.scriptLiftAndExpose(1.0, 12.0);
         // Five bytes like a valid message, but a carriage return is not taken for the newline.
         s.controllerWrite(1.5, "NEXT\r");
       },
       7,
       {{"command_channel_error", false, false, false, "terminal_missing_exact_eof"}},
       "command_channel_error",
       [](CaptureScenario&, const CaptureRunResult& r) {
         EXPECT_NE(r.standardError.find("Unknown continuous-capture control message."), std::string::npos);
       }},
      {"continuous_idle_redock_in_first_cycle",
       true,
       0,
       [](CaptureScenario& s) {
         s.at(1.0, [](SimulatedBus& b) { b.liftSensor(); });
         s.at(2.0, [](SimulatedBus& b) { b.setSensorReady(true); });
         acknowledge(s, {1.5});
         // The sensor returns before any exposure, so the run ends normally in its first cycle and
         // must not prepare a second folder.
         s.at(8.0, [](SimulatedBus& b) { b.dockSensor(); });
       },
       0,
       {kRedockedCycle},
       "redocked",
       [](CaptureScenario& s, const CaptureRunResult& r) {
         EXPECT_EQ(r.events("capture_finished").size(), 1u);
         EXPECT_FALSE(std::filesystem::exists(s.cycleFolder(2)));
       }},
      // The dock stalls the choice of its bulk setting: a USB setup failure,
      // with the journal and a manifest already in the cycle folder.
      {"dock_refuses_the_bulk_setting",
       false,
       0,
       [](CaptureScenario& s) {
         s.bus->addTransportFault({.role = sim::SimRole::Dock,
                                   .endpoint = sim::kControlEndpoint,
                                   .kind = sim::SimTransportFaultKind::AlternateSettingRefused});
       },
       2,
       {{"failed", false, false, false, "not_evaluated"}},
       "failed",
       [](CaptureScenario&, const CaptureRunResult& r) {
         EXPECT_NE(r.standardError.find("Unable to select the dock bulk interface: "), std::string::npos);
         // The interface is chosen before the address preflight, so not even that first command
         // may have been written.
         EXPECT_TRUE(r.dockCommands.empty());
       }},
      // More buffered records in one pass than the budget allows (lowered
      // here; at its real size the stream's own frame budget comes first): a
      // flood of idle status frames in one transfer ends the cycle as a
      // command-channel error.
      {"event_budget_spent_by_a_frame_flood",
       false,
       0,
       [](CaptureScenario& s) {
         // Set here because the script runs before the session starts. The 300 frames injected
         // below then exceed the budget of 64 in one go.
         s.services.timing.eventBudget = 64;
         s.at(1.0, [](SimulatedBus& b) { b.liftSensor(); });
         s.at(3.0, [](SimulatedBus& b) {
           b.injectCommandFrame(sim::SimRole::Dock, 0xB1, sim::statusPayload(0x0004, 0), 300);
         });
       },
       7,
       {{"command_channel_error", false, false, false, "terminal_missing_exact_eof"}},
       "command_channel_error",
       [](CaptureScenario&, const CaptureRunResult& r) {
         EXPECT_NE(r.standardError.find("Capture event budget exceeded."), std::string::npos);
       }},
      {"sigint_twice",
       false,
       0,
       [](CaptureScenario& s) {
         s.at(1.0, [](SimulatedBus& b) { b.liftSensor(); });
         s.signalAt(3.0, SIGINT);
         // The second signal comes half a second after the first, and the run must still report
         // its end once.
         s.signalAt(3.5, SIGINT);
       },
       130,
       {{"cancelled", false, false, false, "terminal_missing_exact_eof"}},
       "cancelled",
       [](CaptureScenario&, const CaptureRunResult& r) { EXPECT_EQ(r.events("capture_finished").size(), 1u); }},
  };
}

// The fixture holds nothing: each test body makes its own CaptureScenario, so runs share neither a
// bus nor a folder.
class CaptureScenarioTable : public ::testing::TestWithParam<Scenario> {};

// Runs one scenario and compares the exit status, the records and the files on disk. The script
// must come before run(), because it sets up the bus events and may change services or create
// folders.
TEST_P(CaptureScenarioTable, EndsAsScripted) {
  const Scenario& expected = GetParam();
  CaptureScenario scenario;
  expected.script(scenario);
  const CaptureRunResult result = scenario.run(expected.continuous, expected.hostWait, expected.folder);
  // The folder is given to the run as written but looked up without its trailing slashes, since
  // later cycle names are built from the bare name.
  const std::string folderName = OstrelCaptureRootWithoutTrailingSlashes(expected.folder);

  EXPECT_EQ(result.status, expected.status);
  if (!expected.finalOutcome.empty()) {
    EXPECT_EQ(result.finished().value("outcome", ""), expected.finalOutcome);
  }
  EXPECT_TRUE(result.violations.empty()) << ::testing::PrintToString(result.violations);
  for (std::size_t i = 0; i < expected.cycles.size(); ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i + 1));
    const CycleExpectation& cycle = expected.cycles[i];
    // Cycle numbers start at 1: index 0 stands for "capture" and index 1 for "capture-000002".
    const Json manifest = scenario.manifest(i + 1, folderName);
    // The manifest is const, so reading a key that isn't there would be undefined; an empty one
    // has to stop the test before the lookups below.
    ASSERT_FALSE(manifest.empty());
    EXPECT_EQ(manifest["outcome"], cycle.outcome);
    EXPECT_EQ(manifest["terminalSeen"], cycle.terminalSeen);
    EXPECT_EQ(manifest["payloadStructureComplete"], cycle.payloadComplete);
    EXPECT_EQ(manifest["transportEndState"], cycle.transportEndState);
    // This holds for failed and cancelled cycles too: whatever the outcome, the evidence must have
    // been stored.
    EXPECT_EQ(manifest["evidencePersisted"], true);
    // The digests name exactly the bytes on disk.
    const auto folder = scenario.cycleFolder(i + 1, folderName);
    EXPECT_EQ(manifest["endpointStreamSha256"], lowercaseSHA256Hex(readFile(folder / "endpoint-82-stream.bin")));
    EXPECT_EQ(manifest["imagePayloadSha256"], lowercaseSHA256Hex(readFile(folder / "image-payload.bin")));
    // Only a complete, successful capture may be calibrated.
    const std::vector<std::uint8_t> payload = readFile(folder / "image-payload.bin");
    std::string serial;
    // Both conditions are needed. The truncated-tail cycle has a complete payload but wasn't
    // successful, and calibration must refuse it.
    EXPECT_EQ(OstrelStudioManifestAllowsExperimentalCalibration(folder / "image-payload.bin", payload, &serial),
              cycle.successful && cycle.payloadComplete);
    // The latest-capture finder takes exactly the complete cycles.
    const std::vector<std::uint8_t> manifestBytes = readFile(folder / "manifest.json");
    EXPECT_EQ(OstrelFinderManifestCandidate(manifestBytes, i + 1, folder.filename().string()).has_value(),
              cycle.successful && cycle.payloadComplete);
  }
  if (expected.extra) expected.extra(scenario, result);
  // A recorded cancellation and a status of 128 or more must go together: neither may occur
  // without the other.
  EXPECT_EQ(!scenario.cancellation.recorded(), expected.status < 128);
}

// The scenario names become test names, so they must be unique and use just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Scripted, CaptureScenarioTable, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& param) { return param.param.name; });

// A cycle in which nothing arrived writes its journal and manifest only, with
// the digests of empty data.
TEST(CaptureEvidence, EmptyCycleListsOnlyTheJournal) {
  CaptureScenario scenario;
  scenario.at(1.0, [](sim::SimulatedBus& b) { b.liftSensor(); });
  // The sensor is lifted but never exposes, so the three-second host deadline ends the cycle with
  // status 6.
  const CaptureRunResult result = scenario.run(false, 3.0);
  EXPECT_EQ(result.status, 6);
  const Json manifest = scenario.manifest(1);
  EXPECT_EQ(manifest["files"], Json::array({"events.jsonl"}));
  EXPECT_EQ(manifest["endpointStreamSha256"], lowercaseSHA256Hex(Bytes{}));
  // These two fields are compared as numbers, while `cancelled` in the signal scenarios is
  // compared as a boolean.
  EXPECT_EQ(manifest["sensorErrorDetected"], 0);
  EXPECT_EQ(manifest["commandChannelErrorDetected"], 0);
  EXPECT_FALSE(std::filesystem::exists(scenario.cycleFolder(1) / "image-payload.bin"));
}

// The sensor turns Ready just after the receiver's first status request
// (the probe that follows the link's connection notification), while the dock
// still owes the late first flags reply. The receiver may grant Ready only
// once that reply has settled the probe, and a status read before then is
// spent; so the status the probe asked for comes after the flags reply and
// tells the sensor as it is then: Ready is published at once, not at the next
// status request seven seconds later.
TEST(CaptureReadiness, ASensorReadyJustAfterTheFirstStatusRequestIsPublishedAtOnce) {
  constexpr double kStatusDelay = 0.03;
  constexpr double kFlagsReplyDelay = 0.45;
  constexpr double kPollStep = 0.002;
  constexpr double kExposureAfterReady = 2.0;
  struct Case {
    const char* name;
    double readyAfterRequest;  // bus seconds after the status request is seen
  };
  // With the status due after 0.03 s and the flags reply after 0.45 s, 0.01 falls before both and
  // 0.08 falls between them.
  const Case cases[] = {
      {"before the status frame is due", 0.01},
      {"after the status frame was due, before the flags reply", 0.08},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimBusConfig config = fixtures::quickLinkConfig();
    // The delays go into the configuration before the scenario is constructed from it.
    config.timing.statusDelay = kStatusDelay;
    config.timing.freshFlagsReplyDelay = kFlagsReplyDelay;
    CaptureScenario scenario(config);
    bool requestSeen = false;
    // Polls the bus (in bus time) for the first status request and makes the
    // sensor Ready a little after it; the exposure follows well inside the
    // receiver's seven seconds between status requests.
    std::function<void(sim::SimulatedBus&)> readyAfterFirstStatusRequest = [&](sim::SimulatedBus& bus) {
      const std::vector<std::uint32_t> written = bus.commandsWritten(sim::SimRole::Dock);
      if (std::find(written.begin(), written.end(), kStatusRequest) == written.end()) {
        bus.after(kPollStep, readyAfterFirstStatusRequest);
        return;
      }
      requestSeen = true;
      // Polling every 0.002 s adds a small delay at most: in the first case the sensor is Ready
      // about 0.012 s after the request, still before the status frame is due.
      bus.after(c.readyAfterRequest, [](sim::SimulatedBus& b) {
        b.setSensorReady(true);
        b.after(kExposureAfterReady, [](sim::SimulatedBus& later) { later.expose(fixtures::capturePhantomPayload()); });
      });
    };
    // A continuous run, as the studio starts it: only its first cycle sends
    // the probe.
    scenario.at(1.0, [&](sim::SimulatedBus& bus) {
      // The lift comes first and polling starts in the same callback, so the search for the
      // request begins at 1 s.
      bus.liftSensor();
      readyAfterFirstStatusRequest(bus);
    });
    acknowledge(scenario, {1.5, 16.0});
    scenario.at(18.0, [](sim::SimulatedBus& b) { b.dockSensor(); });
    const CaptureRunResult result = scenario.run(true);
    // Without the request the sensor would never have become Ready, and the checks below would say
    // nothing about timing.
    ASSERT_TRUE(requestSeen) << result.standardError;

    std::vector<std::string> order;
    for (const Json& record : result.progress) {
      const std::string event = record.value("event", "");
      if (event == "sensor_ready" || event == "exposure_started") order.push_back(event);
    }
    // The order shows the timing: the exposure comes two seconds after Ready, so a receiver that
    // waited seven seconds for its next status request could not have published sensor_ready
    // first.
    EXPECT_EQ(order, (std::vector<std::string>{"sensor_ready", "exposure_started"})) << result.standardError;
    EXPECT_EQ(result.status, 0) << result.standardError;
  }
}

// At the wireless link's own pace an image takes seconds, and the run reports
// it as it goes: the transfer's start, then rows in growing numbers (here the
// terminal frame comes with the last rows, so no tail is waited for).
TEST(CaptureProgress, AnImageAtTheLinksOwnPaceIsReportedAsItsRowsArrive) {
  // The bus gets its own default configuration, so the transfer lasts long enough to give several
  // progress records.
  CaptureScenario scenario{sim::SimBusConfig{}};
  scenario.scriptLiftAndExpose(1.0, 12.0);
  const CaptureRunResult result = scenario.run(false);
  ASSERT_EQ(result.status, 0) << result.standardError;
  std::vector<std::string> phases;  // consecutive progress records count once
  std::vector<int> rows;
  for (const Json& record : result.progress) {
    const std::string event = record.value("event", "");
    if (event != "image_transfer_started" && event != "image_transfer_progress") continue;
    if (event == "image_transfer_progress") {
      rows.push_back(record["completedRows"].get<int>());
      EXPECT_EQ(record["totalRows"], 1350);
    }
    // Repeats are folded together, so a second start record between progress records would show up
    // as extra entries and fail the comparison.
    if (phases.empty() || phases.back() != event) phases.push_back(event);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"image_transfer_started", "image_transfer_progress"}));
  // About four seconds of transfer, at most one record per 0.1 s.
  ASSERT_GE(rows.size(), 10u);
  // Four seconds at one record per 0.1 s make about 40; the limit of 45 leaves a little room.
  EXPECT_LE(rows.size(), 45u);
  // Looks for a neighbouring pair in which the earlier count is greater or equal. Finding none
  // means strict growth, so a repeated count such as 100, 100 fails too.
  EXPECT_TRUE(std::adjacent_find(rows.begin(), rows.end(), std::greater_equal<>()) == rows.end())
      << "rows only grow: " << ::testing::PrintToString(rows);
  EXPECT_LE(rows.back(), 1350);
}

// Later cycles never write a command: the bus transcript shows every command
// before the first exposure evidence.
TEST(CaptureCommands, NothingIsWrittenAfterExposureOrInLaterCycles) {
  CaptureScenario scenario;
  scenario.scriptLiftAndExpose(1.0, 12.0);
  acknowledge(scenario, {1.5, 16.0});
  scenario.at(18.0, [](sim::SimulatedBus& b) { b.dockSensor(); });
  const CaptureRunResult result = scenario.run(true);
  ASSERT_EQ(result.status, 0);
  const double firstImageAt = 12.0;
  for (const sim::SimTranscriptEntry& entry : scenario.bus->transcript()) {
    // The transcript has other kinds of entries as well; just the writes matter here.
    if (entry.kind != sim::SimTranscriptEntry::Kind::Write) continue;
    EXPECT_FALSE(entry.afterExposureEvidence);
    // The transcript's clock starts at 1000, so a write recorded at 1005 happened 5 s into the
    // script, and the exposure at 12 s stands at 1012.
    EXPECT_LT(entry.time - 1000.0, firstImageAt);
  }
  const std::vector<std::uint32_t>& commands = result.dockCommands;
  // The loop above would also pass for a run that wrote nothing, so these three searches show that
  // the first cycle did send its commands.
  EXPECT_NE(std::find(commands.begin(), commands.end(), kScan), commands.end());
  EXPECT_NE(std::find(commands.begin(), commands.end(), kFlags), commands.end());
  EXPECT_NE(std::find(commands.begin(), commands.end(), kStatusRequest), commands.end());
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// A continuous run needs a bounded folder name and a pipe or socket as its
// controller input; otherwise it ends with 64 before touching the bus, and
// the controller's flags are left as they were.
TEST(CaptureDriver, ContinuousPrerequisites) {
  struct Case {
    const char* name;
    std::string folderName;
    bool regularFileAsController;
  };
  const Case cases[] = {
      {"regular file as controller", "capture", true},
      {"parent reference as folder", "..", false},
      {"folder name of 161 bytes", std::string(161, 'c'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureScenario scenario;
    // Owns the opened file until the end of this loop pass; the services hold just the raw number,
    // so it must stay open through run() and the final flags check.
    UniqueFd regular;
    if (c.regularFileAsController) {
      // The identity file serves here as an existing regular file. It opens without trouble, so
      // the refusal must come from the kind of descriptor.
      regular = UniqueFd(::open(scenario.identityPath.c_str(), O_RDONLY | O_CLOEXEC));
      scenario.services.controllerFd = regular.get();
    }
    // Read before the run for comparison: a refused start may not leave the caller's descriptor in
    // a changed mode, such as non-blocking.
    const int flagsBefore = ::fcntl(scenario.services.controllerFd, F_GETFL);
    const CaptureRunResult result = scenario.run(true, 0, c.folderName);
    EXPECT_EQ(result.status, 64);
    EXPECT_NE(result.standardError.find(
                  "Continuous capture requires a bounded local directory name and a controller input pipe."),
              std::string::npos);
    EXPECT_TRUE(result.dockCommands.empty());
    EXPECT_EQ(::fcntl(scenario.services.controllerFd, F_GETFL), flagsBefore);
  }
}

}  // namespace
}  // namespace ostrel
