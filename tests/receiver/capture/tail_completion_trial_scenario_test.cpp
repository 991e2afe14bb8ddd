// The approved final-tail completion trial end to end: a continuous capture
// with the approval option against the in-process simulated dock and sensor
// on virtual time. Each row says whether the one 0x06 request goes out, how
// the capture ends and what its manifest and journal record.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/digest.h"
#include "tests/support/capture/capture_scenario.h"

namespace ostrel {
namespace {

using fixtures::CaptureRunResult;
using fixtures::CaptureScenario;
using sim::ImageStreamFaults;
using sim::SimulatedBus;

// Runs whole captures against a simulated bus and checks both the bytes written to it and the
// evidence left on disk. Each row scripts the same lift and exposure with the end of the image
// unsent, then varies the approval, the device's answer, an event before the request or the
// storing of evidence. The expected order is evidence files, claim record, request, result record.
// One test body checks what the rows have in common, and a row's own check runs last on the same
// results.
constexpr std::uint32_t kCompletionCommand = 0x06;
constexpr const char* kSimulatedSensorSerial = "S0000001";
// Compared word for word with the error in the capture_finished record, so a change of wording in
// the program must be repeated here.
constexpr const char* kTrialWithoutTerminalText =
    "The completion test received all image rows but no transport terminal; delivery remains blocked.";
// Virtual seconds. This leaves room for the lift at 1.0, the NEXT at 1.5 and, in one row, a file
// placed in the cycle folder at 5.0.
constexpr double kExposeAt = 12.0;

// A file that cannot be opened reads as an empty vector without an error, so callers compare sizes
// or contents.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first journal record of `event` in a cycle folder (empty when none).
Json journalRecord(const std::filesystem::path& folder, std::string_view event) {
  std::ifstream in(folder / "events.jsonl");
  for (std::string line; std::getline(in, line);) {
    // Each line is a JSON object of its own. A line that does not parse throws and fails the test,
    // while a record without an event name is passed over.
    Json record = Json::parse(line);
    if (record.value("event", "") == event) return record;
  }
  return Json::object();
}

// Counts what the bus saw, independently of what the manifest says. A write cut short is included:
// the short-write row expects one entry although no exact request was sent.
std::vector<sim::SimTranscriptEntry> completionWrites(const SimulatedBus& bus) {
  std::vector<sim::SimTranscriptEntry> writes;
  for (const sim::SimTranscriptEntry& entry : bus.transcript()) {
    if (entry.kind == sim::SimTranscriptEntry::Kind::Write && entry.command == kCompletionCommand) {
      writes.push_back(entry);
    }
  }
  return writes;
}

// The phantom's stream without its last data frame and its terminal: the
// shape the trial is for, as a device would leave it if it never sent more.
std::size_t streamBytesBeforeLastFrame() {
  const auto frames = sim::encodeImageFrames(fixtures::capturePhantomPayload(), {});
  std::size_t bytes = 0;
  // Leaves out the last two frames: of five frames, 0 to 2 are added up. Adding 2 to the index
  // also works for a list of fewer than two frames, where subtracting from the unsigned size would
  // wrap around.
  for (std::size_t i = 0; i + 2 < frames.size(); ++i) bytes += frames[i].bytes.size();
  return bytes;
}

// All image frames at one moment, so that the 0x0A14 status comes exactly
// 0.2 s after the exposure and the last image byte 0.05 s before it.
sim::SimBusConfig burstConfig() {
  sim::SimBusConfig config;
  // Zero turns off pacing by link speed. Rows with this configuration place their event 0.25 s
  // after the exposure, which is 0.05 s after the status, 0.1 s after the last image byte and
  // still before the request.
  config.timing.wirelessBytesPerSecond = 0;
  return config;
}

// The defaults describe a given approval and no request, so a refused row states little more than
// its exit status and outcome. Claimed, attempted and exactly sent are separate because a run can
// stop between them: claimed without a write, or written but short.
struct TrialRow {
  std::string name;
  std::function<sim::SimBusConfig()> config = fixtures::quickLinkConfig;
  std::function<void(CaptureScenario&)> script;
  bool approvedOnCommandLine = true;
  std::string approvedSerial = kSimulatedSensorSerial;
  // Expectations.
  int status = 0;
  std::string outcome;
  std::size_t completionWrites = 0;  // 0x06 writes on the bus
  bool exactRequestSent = false;
  bool claimed = false;
  bool attempted = false;
  bool evidenceBeforeRequest = true;  // with a claim: both files written before the request
  std::function<void(CaptureScenario&, const CaptureRunResult&)> extra = nullptr;
};

void PrintTo(const TrialRow& row, std::ostream* os) { *os << row.name; }

// Common opening of the rows. They add their own events after this call, timed relative to the
// exposure where the order matters.
void liftAndAcknowledge(CaptureScenario& s, ImageStreamFaults faults) {
  s.scriptLiftAndExpose(1.0, kExposeAt, faults);
  s.controllerWrite(1.5, "NEXT\n");
}

// The simulated device keeps the tail back until the 0x06 request arrives. Without the terminal,
// the reply brings the missing row bytes but never marks the end of the transfer.
ImageStreamFaults withheldTail(bool terminal = true) {
  ImageStreamFaults faults;
  faults.withholdTailUntilCompletionRequest = true;
  faults.dropTerminal = !terminal;
  return faults;
}

// Designated initialisers have to follow the member order of TrialRow, and members left out keep
// the defaults given there.
std::vector<TrialRow> rows() {
  return {
      {.name = "candidate_completed_by_the_reply",
       .script = [](CaptureScenario& s) { liftAndAcknowledge(s, withheldTail()); },
       .status = 0,
       .outcome = "complete",
       .completionWrites = 1,
       .exactRequestSent = true,
       .claimed = true,
       .attempted = true,
       .extra =
           [](CaptureScenario& s, const CaptureRunResult& r) {
             const auto folder = s.cycleFolder(1);
             const Json manifest = s.manifest(1);
             EXPECT_EQ(manifest["terminalSeen"], true);
             EXPECT_EQ(manifest["completionTrialSingleCapture"], true);
             // Stays false even though the reply completed the image: one good answer is not
             // recorded as proof of what the command means.
             EXPECT_EQ(manifest["completionRetryVendorSemanticsVerified"], false);
             // The order is checked as well. The evidence saved before the request comes first,
             // and the common test body looks for it at index 0.
             EXPECT_EQ(manifest["files"], Json::array({"pre-completion-retry-endpoint-82-stream.bin",
                                                       "pre-completion-retry-image-payload.bin",
                                                       "endpoint-82-stream.bin", "image-payload.bin", "events.jsonl"}));
             // The evidence before the request is the whole stream but its
             // last frame and terminal, and its payload a prefix of the image.
             const auto preStream = readFile(folder / "pre-completion-retry-endpoint-82-stream.bin");
             const auto prePayload = readFile(folder / "pre-completion-retry-image-payload.bin");
             const auto stream = readFile(folder / "endpoint-82-stream.bin");
             EXPECT_EQ(preStream.size(), streamBytesBeforeLastFrame());
             EXPECT_TRUE(std::equal(preStream.begin(), preStream.end(), stream.begin()));
             const auto& payload = fixtures::capturePhantomPayload();
             // Fatal, because the comparison below would read past the end of the image if the
             // saved payload were longer. It also shows that bytes really were missing.
             ASSERT_LT(prePayload.size(), payload.size());
             EXPECT_TRUE(std::equal(prePayload.begin(), prePayload.end(), payload.begin()));
             EXPECT_EQ(readFile(folder / "image-payload.bin"), payload);

             const Json claimed = journalRecord(folder, "completion_retry_claimed");
             EXPECT_EQ(claimed["controlledTrial"], true);
             EXPECT_EQ(claimed["attemptLimit"], 1);
             EXPECT_EQ(claimed["command"], "0x06");
             EXPECT_EQ(claimed["vendorSemanticsVerified"], false);
             // The withheld data frame carried exactly the missing end of the last row, so the
             // image size minus the saved payload gives the same number.
             EXPECT_EQ(claimed["missingFinalRowBytes"], payload.size() - prePayload.size());
             EXPECT_EQ(claimed["endpointStreamBytes"], preStream.size());
             EXPECT_EQ(claimed["imagePayloadBytes"], prePayload.size());
             // Computed from the files read back from disk, which ties the journal record to the
             // stored evidence.
             EXPECT_EQ(claimed["endpointStreamSha256"], lowercaseSHA256Hex(preStream));
             EXPECT_EQ(claimed["imagePayloadSha256"], lowercaseSHA256Hex(prePayload));
             EXPECT_EQ(claimed["sensorSerial"], kSimulatedSensorSerial);
             const Json result = journalRecord(folder, "completion_retry_result");
             // Compares the whole object, so an added or a missing field fails. Timestamp and
             // sequence differ between runs and are therefore taken from the record itself.
             EXPECT_EQ(result, Json({{"event", "completion_retry_result"},
                                     {"timestampUTC", result["timestampUTC"]},
                                     {"sequence", result["sequence"]},
                                     {"sensorSerial", kSimulatedSensorSerial},
                                     {"controlledTrial", true},
                                     {"attempted", true},
                                     {"requestSucceeded", true},
                                     {"requestBytesTransferred", 8},
                                     {"exactRequestSent", true},
                                     {"snapshotAccepted", true},
                                     {"error", ""}}));
             // Proves the order in the journal, not just that both records exist: the claim is
             // written before the result is known.
             EXPECT_GT(result["sequence"].get<int>(), claimed["sequence"].get<int>());
             EXPECT_EQ(completionWrites(*s.bus).front().bytes, (std::vector<std::uint8_t>{6, 0, 0, 0, 0, 0, 0, 0}));
             // A trial run ends after its one cycle.
             EXPECT_FALSE(std::filesystem::exists(s.cycleFolder(2)));
             EXPECT_EQ(r.finished()["completionTrialSingleCapture"], true);
           }},
      {.name = "all_rows_but_no_terminal_after_the_reply",
       .script = [](CaptureScenario& s) { liftAndAcknowledge(s, withheldTail(false)); },
       .status = 7,
       .outcome = "failed",
       .completionWrites = 1,
       .exactRequestSent = true,
       .claimed = true,
       .attempted = true,
       .extra =
           [](CaptureScenario& s, const CaptureRunResult&) {
             // The rows are all there, yet the run ends with status 7, because complete rows do
             // not replace the terminal.
             EXPECT_EQ(s.manifest(1)["payloadStructureComplete"], true);
             EXPECT_EQ(journalRecord(s.cycleFolder(1), "capture_finished")["error"], kTrialWithoutTerminalText);
           }},
      {.name = "silent_device_after_the_request",
       .script =
           [](CaptureScenario& s) {
             ImageStreamFaults faults;
             // The stream ends where the withheld tail would begin, so the request goes out as in
             // the first row, but here nothing follows it.
             faults.cutAtStreamByte = streamBytesBeforeLastFrame();
             liftAndAcknowledge(s, faults);
           },
       .status = 7,
       .outcome = "transfer_stalled",
       .completionWrites = 1,
       .exactRequestSent = true,
       .claimed = true,
       .attempted = true},
      {.name = "burst_without_disqualification_still_sends",
       .config = burstConfig,
       .script = [](CaptureScenario& s) { liftAndAcknowledge(s, withheldTail()); },
       .status = 0,
       .outcome = "complete",
       .completionWrites = 1,
       .exactRequestSent = true,
       .claimed = true,
       .attempted = true},
      {.name = "error_flags_after_the_completion_status",
       .config = burstConfig,
       .script =
           [](CaptureScenario& s) {
             liftAndAcknowledge(s, withheldTail());
             // Falls between the status at 0.2 s and the request, so the error flags must stop the
             // trial with nothing claimed. The burst row above has the same timing without this
             // event and does send, which makes the event the cause.
             s.at(kExposeAt + 0.25, [](SimulatedBus& b) { b.sendStatus(0x0A14, 0x0001); });
           },
       .status = 7,
       .outcome = "command_channel_error"},
      {.name = "unexpected_flags_after_the_completion_status",
       .config = burstConfig,
       .script =
           [](CaptureScenario& s) {
             liftAndAcknowledge(s, withheldTail());
             // The second argument, the error flags, is 0 this time, so the capture ends as a
             // stall and not as a command channel error. The request is held back all the same.
             s.at(kExposeAt + 0.25, [](SimulatedBus& b) { b.sendStatus(0x0004, 0, 0xB0); });
           },
       .status = 7,
       .outcome = "transfer_stalled"},
      {.name = "disconnect_after_exposure",
       .config = burstConfig,
       .script =
           [](CaptureScenario& s) {
             liftAndAcknowledge(s, withheldTail());
             s.at(kExposeAt + 0.25, [](SimulatedBus& b) { b.dropWirelessLink(); });
           },
       .status = 7,
       .outcome = "transfer_stalled"},
      {.name = "other_sensor_approved",
       .script = [](CaptureScenario& s) { liftAndAcknowledge(s, withheldTail()); },
       .approvedSerial = "S0000002",
       .status = 7,
       .outcome = "transfer_stalled"},
      {.name = "no_sensor_approved_by_the_build",
       .script = [](CaptureScenario& s) { liftAndAcknowledge(s, withheldTail()); },
       .approvedSerial = "",
       .status = 7,
       .outcome = "transfer_stalled"},
      {.name = "approval_option_absent",
       .script = [](CaptureScenario& s) { liftAndAcknowledge(s, withheldTail()); },
       .approvedOnCommandLine = false,
       .status = 7,
       .outcome = "transfer_stalled",
       .extra = [](CaptureScenario& s,
                   const CaptureRunResult&) { EXPECT_EQ(s.manifest(1)["completionTrialSingleCapture"], false); }},
      {.name = "image_byte_between_claim_and_write",
       .script =
           [](CaptureScenario& s) {
             liftAndAcknowledge(s, withheldTail());
             s.services.milestoneObserver = [&s](const CaptureMilestone& milestone) {
               // The observer hears of other milestones too. This one lies after the claim and
               // before the write, the gap that the row needs.
               if (milestone.name != "completion_request_ready") return;
               const OstrelEndpointCapture& reader = *milestone.reader;
               // Read before the bytes are injected: the reader thread may take them at once, and
               // the loop would then wait for an increase that had already happened.
               const std::size_t before = reader.endpointStreamByteCount();
               s.bus->injectImageBytes(sim::SimRole::Dock, {0x00, 0x00, 0x00, 0x00});
               // The reader thread takes the byte as soon as it runs; wait for that, bounded.
               const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
               // Real time, not virtual, because the wait is for another thread. The limit turns a
               // stuck reader into a failed assertion instead of a hang.
               while (reader.endpointStreamByteCount() == before && std::chrono::steady_clock::now() < deadline) {
                 std::this_thread::yield();
               }
               ASSERT_GT(reader.endpointStreamByteCount(), before);
             };
           },
       .status = 7,
       .outcome = "transfer_stalled",
       .claimed = true,
       .extra =
           [](CaptureScenario& s, const CaptureRunResult&) {
             const Json result = journalRecord(s.cycleFolder(1), "completion_retry_result");
             // The claim stays used although nothing was written. The result record still appears
             // and gives the reason.
             EXPECT_EQ(result["attempted"], false);
             EXPECT_EQ(result["requestSucceeded"], false);
             EXPECT_EQ(result["snapshotAccepted"], false);
             EXPECT_EQ(result["error"], "Endpoint reader changed or is unavailable; no action was performed.");
             EXPECT_EQ(s.manifest(1)["files"][0], "pre-completion-retry-endpoint-82-stream.bin");
           }},
      {.name = "pre_request_evidence_not_persisted",
       .script =
           [](CaptureScenario& s) {
             liftAndAcknowledge(s, withheldTail());
             // A file of that name already in the cycle folder: nothing replaces it.
             s.at(5.0, [&s](SimulatedBus&) {
               // Placed seven seconds before the exposure, so the name is already taken when the
               // evidence has to be stored.
               std::ofstream(s.cycleFolder(1) / "pre-completion-retry-endpoint-82-stream.bin") << "x";
             });
           },
       .status = 7,
       .outcome = "sensor_error",
       .claimed = true,
       .evidenceBeforeRequest = false,
       .extra =
           [](CaptureScenario& s, const CaptureRunResult&) {
             // Still the single byte, so the existing file was neither overwritten nor appended
             // to.
             EXPECT_EQ(readFile(s.cycleFolder(1) / "pre-completion-retry-endpoint-82-stream.bin"),
                       std::vector<std::uint8_t>{'x'});
             // Without stored evidence the run stops before the request, so there is no result to
             // record, although the manifest shows the claim.
             EXPECT_TRUE(journalRecord(s.cycleFolder(1), "completion_retry_result").empty());
           }},
      {.name = "short_write_of_the_request",
       .script =
           [](CaptureScenario& s) {
             liftAndAcknowledge(s, withheldTail());
             // After every setup command: the next write is the trial's.
             s.at(kExposeAt, [](SimulatedBus& b) {
               // Lets 4 of the request's 8 bytes through.
               b.addTransportFault({.role = sim::SimRole::Dock,
                                    .endpoint = 0x01,
                                    .kind = sim::SimTransportFaultKind::WriteShort,
                                    .bytes = 4});
             });
           },
       .status = 7,
       .outcome = "command_channel_error",
       .completionWrites = 1,
       .claimed = true,
       .attempted = true,
       .extra =
           [](CaptureScenario& s, const CaptureRunResult& r) {
             const Json result = journalRecord(s.cycleFolder(1), "completion_retry_result");
             // The transfer reported success, and only the count of 4 instead of 8 reveals the
             // short write. Success alone therefore does not make an exact request: the manifest's
             // sent flag stays false while the attempted flag is true.
             EXPECT_EQ(result["requestSucceeded"], true);
             EXPECT_EQ(result["requestBytesTransferred"], 4);
             EXPECT_EQ(result["snapshotAccepted"], false);
             EXPECT_NE(
                 r.standardError.find("The one-time completion request did not report an exact successful write."),
                 std::string::npos);
             EXPECT_EQ(journalRecord(s.cycleFolder(1), "capture_finished")["error"],
                       "The one-time completion request did not report an exact successful write.");
           }},
  };
}

class TailCompletionTrial : public ::testing::TestWithParam<TrialRow> {};

TEST_P(TailCompletionTrial, SendsAtMostOneRequestAndRecordsIt) {
  const TrialRow& row = GetParam();
  CaptureScenario scenario(row.config());
  // The trial needs both the option and the serial of the connected sensor. Rows that lack either
  // one expect no write and no claim.
  scenario.tailCompletionTrialApproved = row.approvedOnCommandLine;
  scenario.services.approvedTrialSensorSerial = row.approvedSerial;
  row.script(scenario);
  const CaptureRunResult result = scenario.run(true);

  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.finished().value("outcome", ""), row.outcome);
  EXPECT_TRUE(result.violations.empty()) << ::testing::PrintToString(result.violations);
  EXPECT_EQ(completionWrites(*scenario.bus).size(), row.completionWrites);

  const Json manifest = scenario.manifest(1);
  // Fatal, because the checks that follow look up fields of the manifest.
  ASSERT_FALSE(manifest.empty());
  EXPECT_EQ(manifest["outcome"], row.outcome);
  EXPECT_EQ(manifest["evidencePersisted"], true);
  EXPECT_EQ(manifest["cleanupCommand0x06Sent"], row.exactRequestSent);
  EXPECT_EQ(manifest["completionRetryAttemptClaimed"], row.claimed);
  EXPECT_EQ(manifest["completionRetryCommandAttempted"], row.attempted);
  const auto folder = scenario.cycleFolder(1);
  // The stored evidence and the claim record stand or fall together. A claim whose evidence could
  // not be stored counts as not persisted, although the manifest still reports the claim.
  const bool persisted = row.claimed && row.evidenceBeforeRequest;
  EXPECT_EQ(std::filesystem::exists(folder / "pre-completion-retry-image-payload.bin"), persisted);
  // Asked of the manifest and not of the folder: in the row with the pre-placed file the name
  // exists on disk although the capture did not write it.
  EXPECT_EQ(manifest["files"][0] == "pre-completion-retry-endpoint-82-stream.bin", persisted);
  // The claim reaches the journal only once the evidence is stored, so a record found here means
  // that both files were written first.
  EXPECT_EQ(journalRecord(folder, "completion_retry_claimed").empty(), !persisted);
  if (row.extra) row.extra(scenario, result);
}

INSTANTIATE_TEST_SUITE_P(Scripted, TailCompletionTrial, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<TrialRow>& param) { return param.param.name; });

}  // namespace
}  // namespace ostrel
