// `download-last` end to end against the in-process simulated dock and a
// sensor that holds an image in its memory, on virtual time: the one guarded
// 0x72 request, the retrieved image and its manifest, and every refusal.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/digest.h"
#include "imaging/delivery/manifest_rules.h"
#include "tests/support/capture/capture_scenario.h"

namespace ostrel {
namespace {

using fixtures::CaptureRunResult;
using fixtures::CaptureScenario;
using sim::SimRole;
using sim::SimulatedBus;

// The lift is also the moment from which the link is polled, so scripted faults cannot land while
// the sensor is still docked.
constexpr double kLiftAt = 1.0;
constexpr const char* kReadyMilestone = "stored_image_sensor_ready";
// The frame opens with command 0x72 and closes with the payload a5 00 00 04, the same four bytes
// the journal records as `requestPayloadHex`.
const std::vector<std::uint8_t> kRequestBytes = {0x72, 0x00, 0x00, 0x00, 0x04, 0x00,
                                                 0x00, 0x00, 0xa5, 0x00, 0x00, 0x04};

// A file that cannot be opened reads as empty rather than raising an error, so a missing file
// shows up as a failed comparison with the expected content.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Json> journalRecords(const std::filesystem::path& folder) {
  std::ifstream in(folder / "events.jsonl");
  std::vector<Json> records;
  // Each line has to be a complete JSON value of its own, so a half-written record would surface
  // here.
  for (std::string line; std::getline(in, line);) records.push_back(Json::parse(line));
  return records;
}

std::vector<Json> recordsNamed(const std::vector<Json>& records, std::string_view name) {
  std::vector<Json> found;
  for (const Json& record : records) {
    // The default of "" lets a record without an `event` field be passed over instead of failing
    // the lookup.
    if (record.value("event", "") == name) found.push_back(record);
  }
  return found;
}

// Every write attempted on the dock's 0x01 that began a 0x72 envelope,
// whether or not it reached the dock whole.
std::vector<sim::SimTranscriptEntry> storedImageWrites(const SimulatedBus& bus) {
  std::vector<sim::SimTranscriptEntry> writes;
  for (const sim::SimTranscriptEntry& entry : bus.transcript()) {
    // Writes are selected by attempt, not by success, so a short write counts too. That is what
    // lets the refusals prove that nothing was sent twice.
    if (entry.kind == sim::SimTranscriptEntry::Kind::Write && entry.command == 0x72u) writes.push_back(entry);
  }
  return writes;
}

// A Ready sensor, with an image in its memory unless told otherwise, lifted from the dock.
void scriptPickup(CaptureScenario& s, bool imageInMemory = true) {
  // The image and the Ready state are set before the lift, so the sensor already has both when the
  // link comes up. Leaving the image out gives status 0x0024 instead of 0x0224.
  if (imageInMemory) s.bus->storeImage(fixtures::capturePhantomPayload());
  s.bus->setSensorReady(true);
  s.at(kLiftAt, [](SimulatedBus& b) { b.liftSensor(); });
}

// Runs `action` on the bus as soon as the wireless link is up after the
// pickup (its own serial notification has gone out): before the session's
// first status request, and so before Ready and the stored-image request.
struct WhenLinked {
  // A named type can hand itself to the bus again through `*this`, which a plain lambda could not
  // do directly.
  std::function<void(SimulatedBus&)> action;
  void operator()(SimulatedBus& bus) const {
    // The step is one millisecond of virtual time, short enough to act before the session's first
    // status request.
    constexpr double kPollStep = 0.001;
    if (bus.wirelessConnected()) {
      action(bus);
    } else {
      // The poll reschedules itself only while the link is down, so it ends once the action has
      // run. If the link never came up it would go on for as long as the bus keeps running.
      bus.after(kPollStep, *this);
    }
  }
};
void onceLinked(CaptureScenario& s, std::function<void(SimulatedBus&)> action) {
  s.at(kLiftAt, WhenLinked{std::move(action)});
}

// Runs `action` once, right after the session has published the stored-image Ready.
void onceReady(CaptureScenario& s, std::function<void(CaptureScenario&)> action) {
  // The observer holds the scenario by reference, so the scenario must outlive the run. It takes
  // the single observer slot, so a second call would replace the first action.
  s.services.milestoneObserver = [&s, action, done = false](const CaptureMilestone& milestone) mutable {
    if (milestone.name != kReadyMilestone || done) return;
    // The flag is set before the action runs, so a milestone published again during the action
    // cannot start it twice.
    done = true;
    action(s);
  };
}

TEST(StoredImageRun, RetrievesTheStoredImageWithOneAcceptedRequest) {
  CaptureScenario s;
  scriptPickup(s);
  const CaptureRunResult r = s.runStoredImage();

  EXPECT_EQ(r.status, 0) << r.standardError;
  EXPECT_TRUE(r.violations.empty()) << ::testing::PrintToString(r.violations);
  const std::vector<sim::SimTranscriptEntry> writes = storedImageWrites(*s.bus);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].bytes, kRequestBytes);
  // The transcript keeps the attempted bytes apart from the number transferred, so both are needed
  // to show that the whole frame reached the dock.
  EXPECT_EQ(writes[0].bytesTransferred, kRequestBytes.size());

  for (const char* event : {"stored_image_waiting_for_pickup", "stored_image_sensor_ready",
                            "stored_image_download_requested", "stored_image_request_accepted"}) {
    EXPECT_EQ(r.events(event).size(), 1u) << event;
  }
  // These events belong to an ordinary capture. Emitting them here could invite an exposure, which
  // the operator is told not to take.
  EXPECT_TRUE(r.events("sensor_ready").empty());
  EXPECT_TRUE(r.events("cycle_waiting").empty());
  EXPECT_NE(r.standardError.find("Lift the sensor to retrieve its stored image. Do not take an exposure.\n"),
            std::string::npos);
  const Json finished = r.finished();
  EXPECT_EQ(finished["outcome"], "complete");
  EXPECT_EQ(finished["successful"], true);
  EXPECT_EQ(finished["acquisitionSource"], "sensor-memory-retrieval");
  EXPECT_EQ(finished["storedImageRequestSent"], true);
  EXPECT_EQ(finished["storedImageRequestAccepted"], true);

  const std::filesystem::path folder = s.cycleFolder(1);
  EXPECT_EQ(readFile(folder / "image-payload.bin"), fixtures::capturePhantomPayload());
  const Json manifest = s.manifest(1);
  EXPECT_EQ(manifest["outcome"], "complete");
  EXPECT_EQ(manifest["acquisitionSource"], "sensor-memory-retrieval");
  EXPECT_EQ(manifest["storedImageRequestSent"], true);
  EXPECT_EQ(manifest["storedImageRequestAccepted"], true);
  EXPECT_EQ(manifest["unexpectedExposureObserved"], false);
  EXPECT_EQ(manifest["originalCaptureTimeKnown"], false);
  EXPECT_EQ(manifest["continuousPassiveReception"], false);
  // When the image was originally exposed is not known, so the manifest has no capture time at all
  // and gives only the retrieval times.
  EXPECT_FALSE(manifest.contains("capturedAtUTC"));
  EXPECT_EQ(manifest["retrievedAtUTC"], manifest["retrievalFinishedAtUTC"]);
  EXPECT_TRUE(manifest.contains("retrievalRequestedAtUTC"));

  // The intention is journalled (and was synchronised) before the write.
  const std::vector<Json> journal = journalRecords(folder);
  const std::vector<Json> intention = recordsNamed(journal, "stored_image_request_intention");
  const std::vector<Json> written = recordsNamed(journal, "stored_image_request_written");
  ASSERT_EQ(intention.size(), 1u);
  ASSERT_EQ(written.size(), 1u);
  // If the run stopped between the two records, the journal would hold an intention without a
  // result, which is why the intention is marked uncertain if interrupted.
  EXPECT_LT(intention[0]["sequence"], written[0]["sequence"]);
  EXPECT_EQ(intention[0]["uncertainIfInterrupted"], true);
  EXPECT_EQ(intention[0]["requestPayloadHex"], "a5000004");
  EXPECT_EQ(written[0]["successful"], true);
  // A retry is ruled out even after a successful write, since the request may go out once per
  // operation.
  EXPECT_EQ(written[0]["retryPermitted"], false);
  EXPECT_EQ(recordsNamed(journal, "capture_started")[0]["captureMode"], "sensor-memory-retrieval");

  // What the studio's delivery rules make of it: a retrieved image it may use.
  const std::vector<std::uint8_t> payload = readFile(folder / "image-payload.bin");
  EXPECT_TRUE(OstrelStudioManifestAllowsExperimentalCalibration(folder / "image-payload.bin", payload, nullptr));
  EXPECT_TRUE(OstrelFinderManifestCandidate(readFile(folder / "manifest.json"), 1, "capture").has_value());
}

// The defaults describe a run that fails before any request is written. Rows that get further set
// the trailing members by position, so their order here must not change without changing the rows
// as well.
struct Refusal {
  std::string name;
  std::function<void(CaptureScenario&)> script;  // after the pickup
  std::string message;                           // the failure the run reports
  std::size_t requestWrites = 0;                 // 0x72 writes attempted
  bool downloadRequested = false;                // stored_image_download_requested emitted
  // This can differ from `requestWrites`: the short write is one attempt, yet the request does not
  // count as sent and no download event is emitted.
  bool requestSent = false;                      // "storedImageRequestSent"
  bool imageInMemory = true;
  bool acceptedFirst = false;  // the dock's acceptance came before what failed the run
};

void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }

// The rule matches the reply to 0x72 and changes nothing else; each script then sets the one
// property it needs, such as a duplicate, a delay or no reply.
sim::SimReplyRule storedImageReply() {
  sim::SimReplyRule rule;
  rule.command = 0x72;
  return rule;
}

constexpr const char* kConditionsMessage =
    "Stored-image retrieval needs fresh matching identity, connected status, and error-free ImageInXRam Ready.";
constexpr const char* kReplyMessage = "Stored-image request acknowledgment was rejected, duplicate, or unassociated.";

std::vector<Refusal> refusals() {
  return {
      {"stale_status",
       [](CaptureScenario& s) {
         // The host stalls for 3.2 s right after publishing Ready: the status
         // it was based on is too old for the claim.
         onceReady(s, [](CaptureScenario& run) { run.clock.advance(3.2); });
       },
       kConditionsMessage},
      {"ready_without_stored_image",  // the sensor reports 0x0024, not 0x0224
       [](CaptureScenario&) {}, kConditionsMessage, 0, false, false, false},
      {"serial_padded_with_nul",
       [](CaptureScenario& s) {
         // The eight serial characters are the right ones. Only the padding, eight NUL bytes
         // instead of spaces, makes the identity differ.
         std::vector<std::uint8_t> serial = {'S', '0', '0', '0', '0', '0', '0', '1'};
         serial.resize(16, 0x00);
         onceLinked(s, [serial](SimulatedBus& b) { b.injectCommandFrame(SimRole::Dock, 0xA2, serial); });
       },
       "Wireless sensor identity does not match the docked sensor."},
      {"acceptance_before_the_request",
       [](CaptureScenario& s) {
         // The value 0x05 would be a valid acceptance, so it is the timing that ends the run.
         onceLinked(s, [](SimulatedBus& b) { b.injectCommandFrame(SimRole::Dock, 0x72, {0x05}); });
       },
       kReplyMessage},
      {"duplicate_acceptance",
       [](CaptureScenario& s) {
         sim::SimReplyRule rule = storedImageReply();
         // One extra copy follows the genuine reply. The first is accepted and published, so this
         // row expects an acceptance in a run that still fails.
         rule.duplicates = 1;
         s.bus->addReplyRule(rule);
       },
       kReplyMessage, 1, true, true, true, true},
      {"no_acceptance_within_five_seconds",
       [](CaptureScenario& s) {
         sim::SimReplyRule rule = storedImageReply();
         rule.withhold = true;
         s.bus->addReplyRule(rule);
       },
       "Stored-image request acknowledgment was not verified; no retry was sent.", 1, true, true},
      {"disconnect_while_awaiting_acceptance",
       [](CaptureScenario& s) {
         sim::SimReplyRule rule = storedImageReply();
         // The reply would come 3 s after the request, but the link drops 1.5 s after Ready. The
         // disconnect therefore lands during the wait, ahead of both the reply and the five-second
         // limit.
         rule.delay = 3.0;
         s.bus->addReplyRule(rule);
         onceReady(s, [](CaptureScenario& run) { run.bus->after(1.5, [](SimulatedBus& b) { b.dropWirelessLink(); }); });
       },
       "Wireless disconnection during stored-image retrieval.", 1, true, true},
      {"image_bytes_before_the_request",
       [](CaptureScenario& s) {
         onceLinked(s, [](SimulatedBus& b) { b.injectImageBytes(SimRole::Dock, {0x01, 0x02, 0x03, 0x04}); });
       },
       "Unexpected image bytes preceded the stored-image request."},
      {"short_write",
       [](CaptureScenario& s) {
         // The fault is added only once Ready is published, so the earlier command writes go out
         // whole and it is the 0x72 request that is cut short.
         onceReady(s, [](CaptureScenario& run) {
           run.bus->addTransportFault({SimRole::Dock, 0x01, sim::SimTransportFaultKind::WriteShort, 1, 8});
         });
       },
       "Stored-image request write was incomplete; it will not be retried.", 1},
  };
}

class StoredImageRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(StoredImageRefusals, FailTheRunWithoutEverRepeatingTheRequest) {
  const Refusal& expected = GetParam();
  CaptureScenario s;
  scriptPickup(s, expected.imageInMemory);
  // The script must come before the run, as it only schedules bus events, reply rules or an
  // observer that take effect while the run is going.
  expected.script(s);
  const CaptureRunResult r = s.runStoredImage();

  EXPECT_EQ(r.status, 7);
  EXPECT_TRUE(r.violations.empty()) << ::testing::PrintToString(r.violations);
  EXPECT_NE(r.standardError.find("Command channel failed; do not expose. " + expected.message + "\n"),
            std::string::npos)
      << r.standardError;
  EXPECT_EQ(storedImageWrites(*s.bus).size(), expected.requestWrites);
  EXPECT_EQ(r.events("stored_image_download_requested").size(), expected.downloadRequested ? 1u : 0u);
  EXPECT_EQ(r.events("stored_image_request_accepted").size(), expected.acceptedFirst ? 1u : 0u);

  const Json finished = r.finished();
  EXPECT_EQ(finished["outcome"], "command_channel_error");
  EXPECT_EQ(finished["successful"], false);
  EXPECT_EQ(finished["acquisitionSource"], "sensor-memory-retrieval");
  const std::filesystem::path folder = s.cycleFolder(1);
  const Json manifest = s.manifest(1);
  EXPECT_EQ(manifest["outcome"], "command_channel_error");
  EXPECT_EQ(manifest["storedImageRequestSent"], expected.requestSent);
  // An acceptance that came before the failure stays on record, so the duplicate row has a true
  // value here beside a failed outcome.
  EXPECT_EQ(manifest["storedImageRequestAccepted"], expected.acceptedFirst);
  EXPECT_FALSE(manifest.contains("retrievedAtUTC"));
  // The request time depends on an attempted write, not a completed one, so the short write has it
  // although `storedImageRequestSent` is false.
  EXPECT_EQ(manifest.contains("retrievalRequestedAtUTC"), expected.requestWrites != 0);
  // Whatever arrived is kept, and never offered as a retrieved image.
  EXPECT_EQ(manifest["endpointStreamSha256"], lowercaseSHA256Hex(readFile(folder / "endpoint-82-stream.bin")));
  EXPECT_FALSE(OstrelFinderManifestCandidate(readFile(folder / "manifest.json"), 1, "capture").has_value());
  const std::vector<Json> journal = journalRecords(folder);
  // A claim refused beforehand leaves no intention in the journal, while each attempted write
  // leaves exactly one, even if it was cut short.
  EXPECT_EQ(recordsNamed(journal, "stored_image_request_intention").size(), expected.requestWrites);
}

// The row names become test names, so they must be unique and contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Scripted, StoredImageRefusals, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& param) { return param.param.name; });

}  // namespace
}  // namespace ostrel
