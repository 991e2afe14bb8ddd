/*
 * Runs the sensor identity query from request to private document against a simulated dock and
 * sensor, with no hardware and no real waiting. A test shapes the bus first, through its config, a
 * reply rule or a transport fault, because the query does all its traffic inside the one run()
 * call. What is checked afterwards comes from three places: the exit status with the captured
 * output, the bus transcript, and the document read back from disk. The last test skips the query
 * and calls the reply reader directly with a fake interface and a scripted pipe.
 */
#include "receiver/device/sensor_identity_query.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/simulator/simulated_bus.h"
#include "platform/simulator/simulated_usb_host.h"
#include "protocol/device_protocol.h"
#include "receiver/device/private_identity.h"
#include "tests/receiver/device/fake_link.h"
#include "tests/support/temporary_folder.h"

namespace ostrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::SimRole;
using testing::TemporaryFolder;

struct QueryRun {
  // No test expects -1, so a result that was never filled in cannot pass for a real exit status.
  int status = -1;
  std::string out;
  std::string err;
};

// The query against an in-process simulated dock and sensor on virtual time.
class SimulatedIdentityQuery {
 public:
  explicit SimulatedIdentityQuery(sim::SimBusConfig config = {})
      : bus_(sim::SimulatedBus::withVirtualTime(clock_, std::move(config))), host_(sim::makeSimulatedUSBHost(bus_)) {}

  sim::SimulatedBus& bus() { return *bus_; }

  // The capture covers the query call alone. Both streams must be fetched before run() is called
  // again, since GoogleTest allows one active capture per stream.
  QueryRun run(const std::optional<std::string>& privateLog = std::nullopt,
               const SensorIdentityCancellation& cancellation = {}) {
    QueryRun result;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    result.status = runSensorIdentityQuery(privateLog, *host_, cancellation);
    result.out = ::testing::internal::GetCapturedStdout();
    result.err = ::testing::internal::GetCapturedStderr();
    return result;
  }

  // What the host wrote: the one request, and the alternate settings 1 then 0.
  std::vector<sim::SimTranscriptEntry> writes() const {
    std::vector<sim::SimTranscriptEntry> writes;
    for (const auto& entry : bus_->transcript()) {
      // A write that a fault cuts short is still a Write entry, which is why the fault tests below
      // also expect exactly one.
      if (entry.kind == sim::SimTranscriptEntry::Kind::Write) writes.push_back(entry);
    }
    return writes;
  }
  // Settings keep transcript order, so {1, 0} means bulk mode was selected and then left, while
  // {1} means it was never left.
  std::vector<std::uint8_t> alternateSettings() const {
    std::vector<std::uint8_t> settings;
    for (const auto& entry : bus_->transcript()) {
      if (entry.kind == sim::SimTranscriptEntry::Kind::AlternateSetting) settings.push_back(entry.alternateSetting);
    }
    return settings;
  }

 private:
  // The clock must stay declared before the bus. Members are built in this order and the bus is
  // constructed on the clock; they are destroyed in reverse, so the host goes first and the clock
  // last.
  ManualClock clock_;
  std::shared_ptr<sim::SimulatedBus> bus_;
  std::unique_ptr<OstrelUSBHost> host_;
};

Json parseReport(const std::string& text) { return Json::parse(text); }

// The flags go out low byte first: 0x0224 becomes the payload 24 02 00 00. Behind the 8-byte
// envelope header that makes a 12-byte frame.
Bytes statusFrame(std::uint16_t flags) {
  return protocol::encodeEnvelope(0xB1,
                                  Bytes{static_cast<std::uint8_t>(flags), static_cast<std::uint8_t>(flags >> 8), 0, 0});
}

// Builds a payload of the expected 72 bytes: 56 bytes of fixed text, the serial, then padding. An
// 8-character serial ends at byte 64 and leaves 8 padding bytes, which the caller can change to
// test the padding check on its own.
Bytes deviceInfo(const std::string& serial, std::uint8_t padding = ' ') {
  std::string text = "OSTREL IOS      IOS WIRELESS 01 KTRV-M5         FW 1.0.0" + serial;
  Bytes payload(text.begin(), text.end());
  payload.resize(72, padding);
  return payload;
}

TEST(SensorIdentityQuery, WritesTheDocumentAndARedactedReport) {
  SimulatedIdentityQuery query;
  TemporaryFolder folder;
  const std::string path = (folder / "identity.json").string();
  const QueryRun run = query.run(path);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  const Json report = parseReport(run.out);
  EXPECT_EQ(report["device"], Json::parse(R"({"productID":"0xF006","role":"docked-sensor","sensorSerial":"redacted",
                                              "usbSerial":"redacted","vendorID":"0x0A0A"})"));
  EXPECT_EQ(report["responseReadCount"], 1);
  EXPECT_EQ(report["otherResponseFrameCount"], 0);
  EXPECT_EQ(report["privateLogWritten"], true);
  EXPECT_EQ(report["usbIdleRestored"], true);
  // Pinning the number of keys makes a newly added report field fail here, so that someone decides
  // whether it may be printed.
  EXPECT_EQ(report.size(), 16u);
  // Searches the raw output and not a single key, so the serial may not turn up under another
  // field either.
  EXPECT_EQ(run.out.find("S0000001"), std::string::npos);

  // Exactly one 8-byte 0x49 request, the bulk setting and the return to idle.
  const auto writes = query.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].endpoint, 0x01);
  EXPECT_EQ(writes[0].bytes, (Bytes{0x49, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(query.alternateSettings(), (std::vector<std::uint8_t>{1, 0}));
  // The simulator keeps its own list of violations. It must be empty even when the query got the
  // right answer.
  EXPECT_TRUE(query.bus().violations().empty());

  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // Read and write for the owner only, because this file holds the serials that the printed report
  // redacts.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  Error error;
  const std::optional<Json> device = loadPrivateIdentity(path, &error);
  ASSERT_TRUE(device) << error.debugString();
  EXPECT_EQ((*device)["sensorSerial"], "S0000001");
  EXPECT_EQ((*device)["usbSerial"], "OSTSENSOR001");
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  const Json document = Json::parse(text.str());
  EXPECT_EQ(document["operation"], "private-trace-verified-sensor-identity");
  // Twenty characters fit the form YYYY-MM-DDTHH:MM:SSZ. The length is fixed here, not the moment.
  EXPECT_EQ(document["capturedAtUTC"].get<std::string>().size(), 20u);
}

TEST(SensorIdentityQuery, WithoutAPrivateLogOnlyTheReportIsWritten) {
  SimulatedIdentityQuery query;
  const QueryRun run = query.run();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(parseReport(run.out)["privateLogWritten"], false);
}

// How the device delivers its reply: the query accepts it through splits,
// delays, a status frame ahead of it and duplicates it never needs to read.
TEST(SensorIdentityQuery, TranscriptVariationsOfTheReply) {
  struct Case {
    const char* name;
    sim::SimReplyRule rule;
    // Reads the query needed, counting those that timed out. The second number counts complete
    // frames with another command that came before the reply.
    int readCount;
    int otherFrames;
  };
  // Every rule answers the sensor's 0x49 request, so each case states just what differs from a
  // normal reply.
  auto rule = [](auto adjust) {
    sim::SimReplyRule r;
    r.role = SimRole::Sensor;
    r.command = 0x49;
    adjust(r);
    return r;
  };
  // The read counts follow from the delivery. One cut gives 2 reads and two cuts give 3. The reply
  // delayed by 0.5 is not cut at all, yet 3 reads are reported, because the reads that time out
  // while waiting count as well. The doubled reply stays at 1, since the query stops after the
  // first complete answer.
  const std::vector<Case> cases = {
      {"split inside the header", rule([](auto& r) { r.splitAt = {5}; }), 2, 0},
      {"split inside the payload", rule([](auto& r) {
         // Byte 8 is the end of the header, so the first read holds a complete header with no
         // payload; the second cut falls inside the payload.
         r.splitAt = {8, 40};
       }),
       3, 0},
      {"late by three read time-outs", rule([](auto& r) { r.delay = 0.5; }), 3, 0},
      {"doubled", rule([](auto& r) { r.duplicates = 1; }), 1, 0},
      {"status frame first", rule([](auto& r) { r.framesBefore = {statusFrame(0x0224)}; }), 1, 1},
      {"status frame first, then split", rule([](auto& r) {
         r.framesBefore = {statusFrame(0x0004)};
         r.splitAt = {14};
       }),
       2, 1},
  };
  for (const Case& c : cases) {
    // Each case needs a new bus and a new folder. A leftover reply rule would change the next
    // case, and an existing document would end the query with status 5.
    SimulatedIdentityQuery query;
    query.bus().addReplyRule(c.rule);
    TemporaryFolder folder;
    const QueryRun run = query.run((folder / "identity.json").string());
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    const Json report = parseReport(run.out);
    EXPECT_EQ(report["responseReadCount"], c.readCount) << c.name;
    EXPECT_EQ(report["otherResponseFrameCount"], c.otherFrames) << c.name;
    // Slow or split delivery must be met with more reads, never with a second request.
    EXPECT_EQ(query.writes().size(), 1u) << c.name;
    EXPECT_TRUE(loadPrivateIdentity((folder / "identity.json").string(), nullptr)) << c.name;
  }
}

// Each case ends with status 4, but the message shows which stage refused the reply. Faults in
// framing, command or length carry the "was not validated" prefix. A reply of the right length
// whose product, serial or padding is wrong gets a message of its own.
TEST(SensorIdentityQuery, InvalidRepliesEndWithStatusFourAndNoDocument) {
  struct Case {
    const char* name;
    sim::SimReplyRule rule;
    std::string message;
  };
  auto rule = [](auto adjust) {
    sim::SimReplyRule r;
    r.role = SimRole::Sensor;
    r.command = 0x49;
    adjust(r);
    return r;
  };
  // A complete, valid reply with another serial. Placed in the same read as the real one, it
  // leaves no way to tell which serial is right, so the query must refuse both. The doubled reply
  // in the previous test is harmless only because its copy is never read.
  const Bytes extraReply = protocol::encodeEnvelope(0x49, deviceInfo("S0000002"));
  const std::vector<Case> cases = {
      {"withheld", rule([](auto& r) { r.withhold = true; }),
       "Sensor-info response was not validated: Docked sensor response did not contain command 0x49 within five "
       "reads.\n"},
      {"too late", rule([](auto& r) { r.delay = 1.5; }),
       "Sensor-info response was not validated: Docked sensor response did not contain command 0x49 within five "
       "reads.\n"},
      {"cut short", rule([](auto& r) {
         // The first 20 bytes are a whole header and 12 payload bytes. The rest comes after 5.0,
         // longer than the reads wait, given that a delay of 1.5 is already too late. The reader
         // therefore ends holding half an envelope, which gets a different message from no reply
         // at all.
         r.splitAt = {20};
         r.splitDelay = 5.0;
       }),
       "Sensor-info response was not validated: Sensor-info reply ended with an incomplete response envelope.\n"},
      {"two replies in one read", rule([&](auto& r) { r.framesBefore = {extraReply}; }),
       "Sensor-info response was not validated: Ambiguous sensor-info response.\n"},
      {"71-byte reply", rule([](auto& r) { r.payload = Bytes(71, ' '); }),
       "Sensor-info response was not validated: Command 0x49 returned 71 bytes; expected 72.\n"},
      {"foreign model", rule([](auto& r) { r.payload = Bytes(72, ' '); }),
       "Docked sensor device-info product field was not recognized.\n"},
      {"hyphen in the serial", rule([](auto& r) { r.payload = deviceInfo("S000-001"); }),
       "Docked sensor serial field was not eight ASCII alphanumeric bytes.\n"},
      {"zero padding", rule([](auto& r) { r.payload = deviceInfo("S0000001", 0); }),
       "Docked sensor serial padding was not recognized.\n"},
  };
  for (const Case& c : cases) {
    SimulatedIdentityQuery query;
    query.bus().addReplyRule(c.rule);
    TemporaryFolder folder;
    const std::string path = (folder / "identity.json").string();
    const QueryRun run = query.run(path);
    EXPECT_EQ(run.status, 4) << c.name;
    EXPECT_EQ(run.err, c.message) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    // The document may be created only after the reply has passed every check, so a refused reply
    // leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    EXPECT_EQ(query.writes().size(), 1u) << c.name;  // never retried
    // No return to idle after a failure.
    EXPECT_EQ(query.alternateSettings(), (std::vector<std::uint8_t>{1})) << c.name;
  }
}

TEST(SensorIdentityQuery, TransportFaults) {
  struct Case {
    const char* name;
    // The last number in each fault is a byte count: 4 of the 8 request bytes get out, or 30 reply
    // bytes arrive together with the time-out.
    sim::SimTransportFault fault;
    int status;
    std::string messageStart;
  };
  // A failed request gives status 3 and a failed reply read gives 4. A time-out that brought 30 of
  // the 80 reply bytes is no failure: the query must go on reading and finish with status 0.
  const std::vector<Case> cases = {
      {"short request",
       {SimRole::Sensor, 0x01, sim::SimTransportFaultKind::WriteShort, 1, 4},
       3,
       "Sensor-info request failed or was short (4 of 8 bytes): "},
      {"request I/O error",
       {SimRole::Sensor, 0x01, sim::SimTransportFaultKind::WriteIOError, 1, 0},
       3,
       "Sensor-info request failed or was short (0 of 8 bytes): "},
      {"reply I/O error",
       {SimRole::Sensor, 0x81, sim::SimTransportFaultKind::ReadIOError, 1, 0},
       4,
       "Sensor-info response was not validated: "},
      {"reply time-out with partial data",
       {SimRole::Sensor, 0x81, sim::SimTransportFaultKind::ReadTimeoutWithPartialData, 1, 30},
       0,
       ""},
  };
  for (const Case& c : cases) {
    SimulatedIdentityQuery query;
    query.bus().addTransportFault(c.fault);
    TemporaryFolder folder;
    const QueryRun run = query.run((folder / "identity.json").string());
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    // rfind from position 0 tests for a prefix, because the text after it comes from the host's
    // error. An empty start matches any text, so for the successful case the status carries the
    // check.
    EXPECT_EQ(run.err.rfind(c.messageStart, 0), 0u) << c.name << ": " << run.err;
    EXPECT_EQ(query.writes().size(), 1u) << c.name;
  }
}

TEST(SensorIdentityQuery, SetupAndDocumentFailures) {
  {
    sim::SimBusConfig config;
    config.sensorStartsDocked = false;
    SimulatedIdentityQuery query(config);
    const QueryRun run = query.run();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "Docked sensor interface 5 was not found. Confirm the sensor is in the dock.\n");
    // The missing interface has to be noticed before anything is sent.
    EXPECT_TRUE(query.writes().empty());
  }
  {
    // The private log exists already: left untouched, status 5, no report.
    SimulatedIdentityQuery query;
    TemporaryFolder folder;
    const std::string path = (folder / "identity.json").string();
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // query runs.
    std::ofstream(path) << "keep";
    const QueryRun run = query.run(path);
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.err.rfind("Unable to write private identity log: ", 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
    std::ifstream file(path);
    std::string text;
    file >> text;
    EXPECT_EQ(text, "keep");
  }
  {
    // An interface without a USB serial property.
    sim::SimBusConfig config;
    // A null override takes the property away. The query must still succeed and store a
    // placeholder word, not fail or leave the key out.
    config.sensor.interfacePropertyOverrides = Json{{"USB Serial Number", nullptr}};
    SimulatedIdentityQuery query(config);
    TemporaryFolder folder;
    const QueryRun run = query.run((folder / "identity.json").string());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<Json> device = loadPrivateIdentity((folder / "identity.json").string(), nullptr);
    ASSERT_TRUE(device);
    EXPECT_EQ((*device)["usbSerial"], "unavailable");
  }
}

TEST(SensorIdentityQuery, TwoDockedSensorsQueryTheFirstListed) {
  SimulatedIdentityQuery query;
  sim::SimSensorConfig second;
  second.usbSerial = "OSTSENSOR002";
  second.sensorSerial = "S0000002";
  // The second sensor has its own pair of serials, so a document that mixed the two devices would
  // be noticed.
  query.bus().addSensor(second, true);
  TemporaryFolder folder;
  const QueryRun run = query.run((folder / "identity.json").string());
  ASSERT_EQ(run.status, 0) << run.err;
  // The transcript covers both sensors, so one write means that the other one was never asked.
  EXPECT_EQ(query.writes().size(), 1u);
  const std::optional<Json> device = loadPrivateIdentity((folder / "identity.json").string(), nullptr);
  ASSERT_TRUE(device);
  // Whichever was listed first, the document pairs its own two serials.
  const bool first = (*device)["sensorSerial"] == "S0000001" && (*device)["usbSerial"] == "OSTSENSOR001";
  const bool other = (*device)["sensorSerial"] == "S0000002" && (*device)["usbSerial"] == "OSTSENSOR002";
  EXPECT_TRUE(first || other) << device->dump();
}

// A signal recorded by a capture run stops the query before its request.
TEST(SensorIdentityQuery, RecordedSignalStopsBeforeTheRequest) {
  struct Case {
    bool settled;
    int status;
  };
  // The first callback reports signal 2, which is SIGINT. Unsettled, the run ends with 130, the
  // shell convention of 128 plus the signal number; settled, it ends with 3. Capturing c by
  // reference is fine because run() returns within the iteration.
  for (const Case& c : {Case{false, 130}, Case{true, 3}}) {
    SimulatedIdentityQuery query;
    const QueryRun run = query.run(std::nullopt, {[] { return 2; }, [&] { return c.settled; }});
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(query.writes().empty());
    EXPECT_EQ(run.out, "");
  }
}

// The reply reader on its own: its context checks.
TEST(ReadSensorInfoReply, RefusesAStreamThatIsNotWaitingForTheReply) {
  testing::FakeInterface interface;
  testing::ScriptedPipe pipe(0x81);
  pipe.close();
  Error error;
  // A new stream has no request in progress, so there is no reply it could be waiting for.
  OstrelCommandStream stream;
  EXPECT_FALSE(readSensorInfoReply(interface, pipe, &stream, 1, nullptr, nullptr, &error));
  EXPECT_EQ(error.code, 4);
  EXPECT_EQ(error.message, "Invalid sensor-info request context.");
  EXPECT_FALSE(readSensorInfoReply(interface, pipe, nullptr, 1, nullptr, nullptr, &error));
  EXPECT_EQ(error.message, "Invalid sensor-info request context.");
  // Starting a request yields the generation that the reader must be given. Passing generation + 1
  // stands for a caller holding the number of another request, which must not consume this reply.
  const std::uint64_t generation = stream.beginRequestCommand(0x49, 72, nullptr);
  EXPECT_FALSE(readSensorInfoReply(interface, pipe, &stream, generation + 1, nullptr, nullptr, &error));
  EXPECT_EQ(error.message, "Invalid sensor-info request context.");
  // All three refusals happen before the pipe is touched, so no reply bytes are lost to a call
  // that was invalid.
  EXPECT_EQ(pipe.readsStarted(), 0u);

  // Starts at a value the reader cannot produce, so the 5 below proves that the count was written
  // even though the call failed.
  std::size_t reads = 9;
  EXPECT_FALSE(readSensorInfoReply(interface, pipe, &stream, generation, &reads, nullptr, &error));
  EXPECT_EQ(reads, 5u);  // the closed pipe times out every read
  EXPECT_EQ(error.message, "Docked sensor response did not contain command 0x49 within five reads.");
}

}  // namespace
}  // namespace ostrel
