// The simulated dock and sensor as a device model: enumeration and
// attachments, command replies and their scripted shapes, transport faults,
// the wireless link, the image streams, the transcript check and the batches
// of scheduled actions.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "platform/simulator/image_frame_encoder.h"
#include "receiver/device/image_stream_assembler.h"
#include "tests/platform/simulator_test_support.h"

namespace ostrel::sim {
namespace {

using testing::countingPayload;
using testing::Frame;
using testing::OpenedLink;
using testing::SimulatorFixture;
using testing::splitFrames;

constexpr std::size_t kDock = kLinkDockIndex;
constexpr std::size_t kSensor = kLinkSensorIndex;

// Builds the 0x49 reply a sensor gives with its default configuration: three fields of 16 bytes
// and three of 8, padded with spaces, 72 payload bytes in all. With the 8-byte envelope header
// that makes 80 bytes on the wire. The last field has no text and is sent as eight spaces.
std::vector<std::uint8_t> deviceInfoEnvelope(const std::string& serial = "S0000001") {
  std::vector<std::uint8_t> info;
  for (const auto& [text, length] : {std::pair<std::string, std::size_t>{"OSTREL IOS", 16},
                                     {"IOS WIRELESS 01", 16},
                                     {"KTRV-M5", 16},
                                     {"FW 1.0.0", 8},
                                     {serial, 8},
                                     {"", 8}}) {
    std::string field = text;
    field.resize(length, ' ');
    info.insert(info.end(), field.begin(), field.end());
  }
  return protocol::encodeEnvelope(0x49, info);
}

std::vector<std::uint8_t> concat(const std::vector<std::vector<std::uint8_t>>& parts) {
  std::vector<std::uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// ---------------------------------------------------------------------------
// Enumeration and attachments.

TEST(SimulatedBusTest, LinkEnvironmentSeesOneDockAndOneSensorWithTheBusIdentifiers) {
  SimulatorFixture sim;
  LKUSBEnvironment environment(sim.host);
  Error error;
  std::optional<OstrelLinkSnapshot> snapshot = environment.snapshotWithError(&error);
  ASSERT_TRUE(snapshot) << error.debugString();
  EXPECT_EQ((*snapshot)[kDock].productID, protocol::usb::kDockProductID);
  EXPECT_EQ((*snapshot)[kDock].usbSerial, "OSTDOCK00001");
  EXPECT_EQ((*snapshot)[kDock].deviceRegistryEntryID, sim.bus->deviceRegistryEntryID(SimRole::Dock));
  EXPECT_EQ((*snapshot)[kSensor].registryEntryID, sim.bus->interfaceRegistryEntryID(SimRole::Sensor));
  EXPECT_GT((*snapshot)[kSensor].deviceRegistryEntryID, 0xFFFFFFFFull) << "identifiers use all 64 bits";
}

// Redocking is a new attachment, not a return of the old one: the identifiers change and a handle
// opened before the lift keeps failing. Code that holds a handle across a lift therefore has to
// open the device again.
TEST(SimulatedBusTest, LiftAndRedockGiveTheSensorNewIdentifiersAndOldHandlesFail) {
  SimulatorFixture sim;
  OpenedLink sensor = sim.open(kSensor);
  ASSERT_TRUE(sensor.in);
  const auto before = sim.bus->deviceRegistryEntryID(SimRole::Sensor);

  sim.bus->liftSensor();
  LKUSBEnvironment environment(sim.host);
  Error error;
  EXPECT_FALSE(environment.snapshotWithError(&error));
  EXPECT_EQ(error.message, kLinkUniqueSeatedPairRequired);
  // The pipe object is still there after the lift, but its read fails with NoDevice instead of
  // timing out, which is how a reader tells a vanished device from a quiet one.
  OpenedLink::Read read = sensor.read(*sensor.in);
  EXPECT_FALSE(read.succeeded);
  EXPECT_TRUE(isUSBHostError(read.error, USBHostErrorCode::NoDevice));

  sim.bus->dockSensor();
  std::optional<OstrelLinkSnapshot> again = environment.snapshotWithError(&error);
  ASSERT_TRUE(again) << error.debugString();
  EXPECT_NE((*again)[kSensor].deviceRegistryEntryID, before);
  EXPECT_FALSE(sensor.send(0x49)) << "a handle of the earlier attachment stays dead";
}

TEST(SimulatedBusTest, SecondDockOrSensorBreaksTheUniquePair) {
  for (bool secondDock : {true, false}) {
    SimulatorFixture sim;
    if (secondDock) {
      sim.bus->addDock(SimDockConfig{.usbSerial = "OSTDOCK00002"});
    } else {
      sim.bus->addSensor(SimSensorConfig{.usbSerial = "OSTSENSOR002", .sensorSerial = "S0000002"}, true);
    }
    LKUSBEnvironment environment(sim.host);
    Error error;
    EXPECT_FALSE(environment.snapshotWithError(&error));
    EXPECT_EQ(error.message, kLinkUniqueSeatedPairRequired);
  }
}

TEST(SimulatedBusTest, RegistryOverridesReachTheIdentityRules) {
  SimBusConfig config;
  // Both devices stay present, so the lookup gets past the unique-pair check; the altered serial
  // then fails the identity check, which has a message of its own.
  config.sensor.devicePropertyOverrides = Json{{"USB Serial Number", "DIFFERENT"}};
  SimulatorFixture sim(config);
  LKUSBEnvironment environment(sim.host);
  Error error;
  EXPECT_FALSE(environment.snapshotWithError(&error));
  EXPECT_EQ(error.message, kLinkIdentityMappingFailed);
}

// ---------------------------------------------------------------------------
// Replies and their scripted shapes.

TEST(SimulatedBusTest, IdentityReplyShapes) {
  const std::vector<std::uint8_t> reply = deviceInfoEnvelope();
  const std::vector<std::uint8_t> status = protocol::encodeEnvelope(0xB1, statusPayload(0x0004, 0));
  struct Case {
    const char* name;
    SimReplyRule rule;
    std::vector<std::vector<std::uint8_t>> reads;  // bytes of each of five reads
    double elapsed;                                // virtual seconds the five reads took
  };
  // Each read waits up to 0.2 virtual seconds and a reply is due 0.002 s after its request. The
  // plain row is one read of 0.002 s and four quiet ones, 0.802. The late row spends two quiet
  // reads, gets the reply at 0.502 and adds two more, 0.902. The split and doubled rows have two
  // reads with data and three quiet ones, 0.602, and the withheld row has five quiet ones, 1.0.
  const std::vector<Case> cases = {
      {"plain", {}, {reply, {}, {}, {}, {}}, 0.802},
      {"split inside the header",
       {.splitAt = {5}},
       {{reply.begin(), reply.begin() + 5}, {reply.begin() + 5, reply.end()}, {}, {}, {}},
       0.602},
      {"late", {.delay = 0.5}, {{}, {}, reply, {}, {}}, 0.902},
      {"doubled", {.duplicates = 1}, {reply, reply, {}, {}, {}}, 0.602},
      {"status first, same transfer", {.framesBefore = {status}}, {concat({status, reply}), {}, {}, {}, {}}, 0.802},
      {"withheld", {.withhold = true}, {{}, {}, {}, {}, {}}, 1.0},
      {"merged into a waiting status", {.mergeWithPending = true}, {concat({status, reply}), {}, {}, {}, {}}, 0.802},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorFixture sim;
    SimReplyRule rule = c.rule;
    rule.role = SimRole::Sensor;
    rule.command = 0x49;
    sim.bus->addReplyRule(rule);
    OpenedLink sensor = sim.open(kSensor);
    // The status goes in before the request because mergeWithPending joins the reply to a frame
    // that is already waiting. The 0.802 s of that row show that the waiting status is held until
    // the reply is due, instead of ending the first read at once.
    if (rule.mergeWithPending) sim.bus->injectCommandFrame(SimRole::Sensor, 0xB1, statusPayload(0x0004, 0));
    const double start = sim.clock.monotonicSeconds();
    ASSERT_TRUE(sensor.send(0x49));
    EXPECT_EQ(sensor.readCommands(5), c.reads);
    EXPECT_NEAR(sim.clock.monotonicSeconds() - start, c.elapsed, 1e-3);
  }
}

TEST(SimulatedBusTest, StaleFrameWaitsAheadOfTheFreshReply) {
  SimulatorFixture sim;
  OpenedLink sensor = sim.open(kSensor);
  // 72 is the length of the real 0x49 payload, so the stale frame differs from the fresh one in
  // content only, not in size or command. A receiver that takes the first 0x49 it reads would take
  // the wrong one.
  sim.bus->injectCommandFrame(SimRole::Sensor, 0x49, std::vector<std::uint8_t>(72, 'X'));
  ASSERT_TRUE(sensor.send(0x49));
  const std::vector<Frame> frames = sensor.drainFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].payload, std::vector<std::uint8_t>(72, 'X'));
  EXPECT_EQ(protocol::encodeEnvelope(frames[1].command, frames[1].payload), deviceInfoEnvelope());
}

// Runs the pairing commands in order against one simulator, so later rows depend on earlier ones:
// the dock's 0x47 answers six zero bytes at first and the sensor's address after the 0x67 and 0x50
// steps. 0x48 reads the dock's own address. The sensor knows the dock from the start, so its 0x47
// answers the dock's address right away.
TEST(SimulatedBusTest, LinkCommandsAnswerAsThePairingProcedureExpects) {
  SimBusConfig config;
  config.dock.peerAddress = {};  // the repairable state: the dock forgot its peer
  SimulatorFixture sim(config);
  OpenedLink dock = sim.open(kDock);
  OpenedLink sensor = sim.open(kSensor);
  struct Step {
    OpenedLink* link;
    std::uint32_t command;
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> reply;
  };
  const std::vector<std::uint8_t> dockAddress(config.dock.selfAddress.begin(), config.dock.selfAddress.end());
  const std::vector<std::uint8_t> sensorAddress(config.sensor.selfAddress.begin(), config.sensor.selfAddress.end());
  const std::vector<Step> steps = {
      {&dock, 0x48, {}, dockAddress},
      {&dock, 0x47, {}, std::vector<std::uint8_t>(6, 0)},
      {&sensor, 0x47, {}, dockAddress},
      {&dock, 0x3F, {}, {0x20, 0, 0, 0}},
      {&dock, 0x64, {}, {0x15}},
      {&dock, 0x70, {0x01}, {0x05}},
      {&sensor, 0x70, {0x01}, {0x05}},
      {&dock, 0x67, sensorAddress, {0x05}},
      {&sensor, 0x67, dockAddress, {0x05}},
      {&dock, 0x50, {}, {0x05}},
      {&sensor, 0x50, {}, {0x05}},
      {&dock, 0x47, {}, sensorAddress},
      {&sensor, 0x3F, {}, {0x04, 0x00, 0x00, 0x00, 80, 0x1c, 0, 0, 0}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    ASSERT_TRUE(step.link->send(step.command, step.payload));
    EXPECT_EQ(step.link->drainFrames(1), (std::vector<Frame>{{step.command, step.reply}}));
  }
  // Commands outside the device's vocabulary get no answer at all.
  ASSERT_TRUE(sensor.send(0x64));
  // The dock answers 0x64 above and a sensor answers 0x49 in other tests, so both codes exist and
  // only the device is wrong for them. The write itself still succeeds; a caller learns of the
  // refusal through silence alone.
  ASSERT_TRUE(dock.send(0x49));
  EXPECT_TRUE(sensor.drainFrames(2).empty());
  EXPECT_TRUE(dock.drainFrames(2).empty());
}

// ---------------------------------------------------------------------------
// Transport faults.

TEST(SimulatedBusTest, TransportFaults) {
  struct Case {
    const char* name;
    SimTransportFault fault;
    LinkTransferOutcome firstOutcome;
    std::size_t firstBytes;
    bool replyArrives;  // the 0x49 reply can still be read afterwards
  };
  const std::vector<Case> cases = {
      {"read time-out with data due",
       {.role = SimRole::Sensor, .endpoint = 0x81, .kind = SimTransportFaultKind::ReadTimeout},
       LinkTransferOutcome::Timeout,
       0,
       true},
      {"time-out with partial data",
       {.role = SimRole::Sensor,
        .endpoint = 0x81,
        .kind = SimTransportFaultKind::ReadTimeoutWithPartialData,
        .bytes = 3},
       LinkTransferOutcome::TimeoutWithPartialData,
       3,
       true},
      {"read I/O error",
       {.role = SimRole::Sensor, .endpoint = 0x81, .kind = SimTransportFaultKind::ReadIOError},
       LinkTransferOutcome::IOError,
       0,
       true},
      {"read stall",
       {.role = SimRole::Sensor, .endpoint = 0x81, .kind = SimTransportFaultKind::ReadStall},
       LinkTransferOutcome::Stall,
       0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorFixture sim;
    sim.bus->addTransportFault(c.fault);
    OpenedLink sensor = sim.open(kSensor);
    ASSERT_TRUE(sensor.send(0x49));
    // The reply is due after 0.002 s, so at 0.1 s it is waiting when the faulty read starts. The
    // fault therefore strikes a read that has data, and the check below shows whether the data
    // outlives it.
    sim.clock.advance(0.1);
    OpenedLink::Read first = sensor.read(*sensor.in);
    EXPECT_EQ(classifyLinkTransfer(first.succeeded, first.bytes.size(), first.error), c.firstOutcome);
    EXPECT_EQ(first.bytes.size(), c.firstBytes);
    std::vector<std::uint8_t> all = first.bytes;
    // Joins what the faulty read delivered with the next two reads. In the partial row that is 3
    // bytes and then the other 77 of the 80-byte reply, so nothing is lost or sent twice.
    for (const auto& bytes : sensor.readCommands(2)) all.insert(all.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(all == deviceInfoEnvelope(), c.replyArrives);
  }
}

TEST(SimulatedBusTest, ADelayedReadStartsLateAfterTheReadsItLetsPass) {
  SimulatorFixture sim;
  // after = 1 lets one read pass, and the fault then applies to a single read. That read asks for
  // 0.02 s but takes 3.5 s of virtual time, so a caller cannot take its time-out as an upper
  // bound; the read after it takes 0.02 s again.
  sim.bus->addTransportFault({.role = SimRole::Sensor,
                              .endpoint = 0x81,
                              .kind = SimTransportFaultKind::ReadDelayed,
                              .seconds = 3.5,
                              .after = 1});
  OpenedLink sensor = sim.open(kSensor);
  ASSERT_TRUE(sensor.send(0x49));
  const double start = sim.clock.monotonicSeconds();
  EXPECT_EQ(sensor.read(*sensor.in).bytes, deviceInfoEnvelope()) << "the first read passes untouched";
  EXPECT_NEAR(sim.clock.monotonicSeconds() - start, 0.002, 1e-6);
  ASSERT_TRUE(sensor.send(0x48));
  const double delayedAt = sim.clock.monotonicSeconds();
  OpenedLink::Read delayed = sensor.read(*sensor.in, 0.02);
  EXPECT_EQ(delayed.bytes,
            protocol::encodeEnvelope(0x48, std::vector<std::uint8_t>{0x0a, 0x0a, 0xf0, 0x06, 0x00, 0x01}))
      << "what was due is read, late";
  EXPECT_NEAR(sim.clock.monotonicSeconds() - delayedAt, 3.5, 1e-6);
  const double quietAt = sim.clock.monotonicSeconds();
  EXPECT_TRUE(sensor.read(*sensor.in, 0.02).bytes.empty());
  EXPECT_NEAR(sim.clock.monotonicSeconds() - quietAt, 0.02, 1e-6) << "one read only";
}

TEST(SimulatedBusTest, ARefusedAlternateSettingIsTranscribedAndLeavesNoBulkPipes) {
  SimulatorFixture sim;
  // The fault sits on the control endpoint, since selecting an alternate setting is a control
  // request, and one refusal uses it up. The bulk pipes belong to the setting that was refused, so
  // the open yields no out pipe and a direct pipe lookup fails too.
  sim.bus->addTransportFault(
      {.role = SimRole::Dock, .endpoint = kControlEndpoint, .kind = SimTransportFaultKind::AlternateSettingRefused});
  Error error;
  OpenedLink refused = sim.open(kDock, &error);
  EXPECT_FALSE(refused.out);
  EXPECT_EQ(error.code, static_cast<int>(USBHostErrorCode::Stall)) << error.debugString();
  Error pipeError;
  EXPECT_FALSE(refused.interface->copyPipeWithAddress(0x01, &pipeError)) << "still in the idle setting";
  OpenedLink again = sim.open(kDock, &error);
  EXPECT_TRUE(again.out) << "one refusal only: " << error.debugString();
  std::vector<bool> selections;
  for (const SimTranscriptEntry& entry : sim.bus->transcript()) {
    if (entry.kind == SimTranscriptEntry::Kind::AlternateSetting) selections.push_back(entry.succeeded);
  }
  EXPECT_EQ(selections, (std::vector<bool>{false, true}));
}

TEST(SimulatedBusTest, AFloodOfFramesFillsEachReadToItsBuffer) {
  SimulatorFixture sim;
  OpenedLink dock = sim.open(kDock);
  // 1000 empty frames of 8 bytes are 8000 bytes. The first read takes 4096 / 8 = 512 of them, the
  // second the remaining 488, and the third finds nothing.
  sim.bus->injectCommandFrame(SimRole::Dock, 0x80, {}, 1000);
  const std::vector<std::uint8_t> first = dock.read(*dock.in).bytes;
  EXPECT_EQ(splitFrames(first).size(), 512u) << "a 4096-byte read holds 512 empty frames";
  const std::vector<std::uint8_t> second = dock.read(*dock.in).bytes;
  EXPECT_EQ(splitFrames(second).size(), 488u);
  EXPECT_TRUE(dock.read(*dock.in).bytes.empty());
}

TEST(SimulatedBusTest, FaultyWritesReachNoDeviceAndAreStillTranscribed) {
  struct Case {
    const char* name;
    SimTransportFaultKind kind;
    bool succeeded;
    std::size_t transferred;
  };
  const std::vector<Case> cases = {
      {"short", SimTransportFaultKind::WriteShort, true, 7},
      {"failed", SimTransportFaultKind::WriteIOError, false, 0},
      {"timed out", SimTransportFaultKind::WriteTimeout, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorFixture sim;
    // bytes = 7 matters for the short write: the request has 8 bytes, so one is missing. That
    // write still reports success, and only the transferred count tells the caller that the
    // request did not go out whole.
    sim.bus->addTransportFault({.role = SimRole::Sensor, .endpoint = 0x01, .kind = c.kind, .bytes = 7});
    OpenedLink sensor = sim.open(kSensor);
    // Starts at a value no row expects, so a failed write that leaves the count untouched is
    // noticed in the rows that expect 0.
    std::size_t transferred = 99;
    EXPECT_EQ(sensor.write(protocol::encodeEnvelope(0x49), &transferred), c.succeeded);
    EXPECT_EQ(transferred, c.transferred);
    EXPECT_TRUE(sensor.drainFrames(2).empty()) << "the device never saw a whole request";
    const std::vector<SimTranscriptEntry> transcript = sim.bus->transcript();
    const SimTranscriptEntry& write = transcript.back();
    EXPECT_EQ(write.kind, SimTranscriptEntry::Kind::Write);
    EXPECT_EQ(write.bytes, protocol::encodeEnvelope(0x49));
    EXPECT_EQ(write.bytesTransferred, c.transferred);
    EXPECT_TRUE(sim.bus->commandsWritten().empty());
  }
}

// ---------------------------------------------------------------------------
// The wireless link, exposure and the transcript check.

// Lifts the sensor and walks the dock through scan, flags and status request.
void connectWirelessly(SimulatorFixture& sim, OpenedLink& dock) {
  // The scan is accepted at once and finds the sensor within the second that the clock is
  // advanced. Both link-up notifications are read here, so callers do not meet them in their own
  // reads. A failed ASSERT leaves this helper only, and the calling test goes on without a link.
  sim.bus->liftSensor();
  ASSERT_TRUE(dock.send(0x58));
  EXPECT_EQ(dock.drainFrames(1), (std::vector<Frame>{{0x58, {0x05}}}));
  sim.clock.advance(1.0);
  ASSERT_TRUE(sim.bus->wirelessConnected());
  std::vector<Frame> linkUp = dock.drainFrames(1);  // serial and battery notifications
  ASSERT_EQ(linkUp.size(), 2u);
  EXPECT_EQ(linkUp[0].command, 0xA2u);
  EXPECT_EQ(std::string(linkUp[0].payload.begin(), linkUp[0].payload.end()), "S0000001        ");
  EXPECT_EQ(linkUp[1], (Frame{0x90, {80}}));
}

// The first 0x3F after link-up is special: a 0x80 frame comes back first, and the flags reply is
// so late that the acceptance of a 0x2A sent afterwards overtakes it. A receiver has to match
// replies by command, not by the order of its requests.
TEST(SimulatedBusTest, FirstFlagsQueryAfterLinkUpAnswersNotificationFirstAndReplyLate) {
  SimulatorFixture sim;
  OpenedLink dock = sim.open(kDock);
  connectWirelessly(sim, dock);
  sim.bus->setSensorReady(true);
  // 0x0024 is the not-ready status 0x0004 with the bit 0x0020 added. setSensorReady makes the dock
  // send this frame without a request.
  EXPECT_EQ(dock.drainFrames(1), (std::vector<Frame>{{0xB1, statusPayload(0x0024, 0)}}));

  ASSERT_TRUE(dock.send(0x3F));
  EXPECT_EQ(dock.read(*dock.in).bytes, protocol::encodeEnvelope(0x80));
  ASSERT_TRUE(dock.send(0x2A));
  // The status request is accepted at once; the flags reply comes later, and
  // the status frame the request asked for only after it: the dock answers
  // in order.
  EXPECT_EQ(dock.drainFrames(),
            (std::vector<Frame>{{0x2A, {0x05}}, {0x3F, {0x22, 0, 0, 0}}, {0xB1, statusPayload(0x0024, 0)}}));
  ASSERT_TRUE(dock.send(0x3F));
  EXPECT_EQ(dock.drainFrames(1), (std::vector<Frame>{{0x3F, {0x22, 0, 0, 0}}})) << "later queries are plain";
}

// The status frame that answers 0x2A leaves the dock `statusDelay` after the
// request; it tells the sensor as it is then, not as it was when asked. A
// stale frame is the last status a receiver reads, so it would hide a Ready
// that came in between until the next request, seconds later.
TEST(SimulatedBusTest, TheStatusFrameTellsTheSensorAsItIsWhenItGoesOut) {
  const Frame accepted{0x2A, {0x05}};
  const Frame ready{0xB1, statusPayload(0x0024, 0)};
  const Frame notReady{0xB1, statusPayload(0x0004, 0)};
  const Frame disconnected{0x81, {}};
  struct Case {
    const char* name;
    bool readyWhenAsked;
    std::function<void(SimulatedBus&)> meanwhile;
    std::vector<Frame> frames;  // the change's own frame comes first, then the answer
  };
  // Out of range there is no sensor to describe: the 0x81 frame reports the change, and the
  // pending status answer is dropped. That row therefore has two frames where the others have
  // three.
  const Case cases[] = {
      {"becomes Ready", false, [](SimulatedBus& bus) { bus.setSensorReady(true); }, {accepted, ready, ready}},
      {"stops being Ready", true, [](SimulatedBus& bus) { bus.setSensorReady(false); },
       {accepted, notReady, notReady}},
      {"goes out of range", true, [](SimulatedBus& bus) { bus.setSensorInRange(false); }, {accepted, disconnected}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBusConfig config;
    // The delay opens a window: the change happens at 0.01 s and the status answer is due at 0.03
    // s. An answer composed when the request came in would carry the old state and fail the last
    // frame of the two Ready rows.
    config.timing.statusDelay = 0.03;
    SimulatorFixture sim(config);
    OpenedLink dock = sim.open(kDock);
    connectWirelessly(sim, dock);
    sim.bus->setSensorReady(c.readyWhenAsked);
    dock.drainFrames(1);
    ASSERT_TRUE(dock.send(0x2A));
    sim.bus->after(0.01, c.meanwhile);  // after the acceptance, before the status frame
    EXPECT_EQ(dock.drainFrames(), c.frames);
  }
}

TEST(SimulatedBusTest, UnpairedSensorIsNeverFoundAndTheScanGivesUp) {
  SimBusConfig config;
  // The sensor holds another address as its peer, so the dock's scan cannot find it. The first
  // flags byte follows the scan: 0x21 while it runs and 0x20 once it has given up, within the ten
  // seconds advanced below, against 0x22 when a link is up.
  config.sensor.peerAddress = {1, 2, 3, 4, 5, 6};
  SimulatorFixture sim(config);
  OpenedLink dock = sim.open(kDock);
  sim.bus->liftSensor();
  ASSERT_TRUE(dock.send(0x58));
  dock.drainFrames(1);
  ASSERT_TRUE(dock.send(0x3F));
  EXPECT_EQ(dock.drainFrames(1), (std::vector<Frame>{{0x3F, {0x21, 0, 0, 0}}}));
  sim.clock.advance(10.0);
  ASSERT_TRUE(dock.send(0x3F));
  EXPECT_EQ(dock.drainFrames(1), (std::vector<Frame>{{0x3F, {0x20, 0, 0, 0}}}));
  EXPECT_FALSE(sim.bus->wirelessConnected());
}

// Reads the image pipe until quietReads reads in a row come back empty; data sets the count back
// to zero. A pause longer than quietReads times the 0.2 s of a read looks like the end, so a
// stream with a stall needs a larger count. The tests that call this let the image pipe drive the
// clock, since the empty reads are what brings the next bytes nearer.
std::vector<std::uint8_t> readWholeImage(OpenedLink& link, int quietReads = 3) {
  std::vector<std::uint8_t> stream;
  for (int quiet = 0; quiet < quietReads;) {
    OpenedLink::Read read = link.read(*link.image);
    if (read.bytes.empty()) {
      ++quiet;
    } else {
      quiet = 0;
      stream.insert(stream.end(), read.bytes.begin(), read.bytes.end());
    }
  }
  return stream;
}

TEST(SimulatedBusTest, ExposureSendsStatusesAndAStreamTheAssemblerAccepts) {
  SimBusConfig config;
  config.imagePipeDrivesClock = true;  // this test reads 0x82 on its own thread
  SimulatorFixture sim(config);
  OpenedLink dock = sim.open(kDock);
  connectWirelessly(sim, dock);
  sim.bus->setSensorReady(true);
  dock.drainFrames(1);
  const std::vector<std::uint8_t> payload = countingPayload(10'000);
  sim.bus->expose(payload);

  const std::vector<std::uint8_t> stream = readWholeImage(dock);
  EXPECT_EQ(stream, encodeImageStream(payload, {}));
  OstrelImageStreamAssembler assembler(protocol::kImageFramePayloadLimit);
  Error error;
  ASSERT_TRUE(assembler.consumeBytes(stream.data(), stream.size(), &error)) << error.debugString();
  EXPECT_TRUE(assembler.finishWithError(&error)) << error.debugString();
  EXPECT_EQ(assembler.payloadLength(), payload.size());

  // Commands and image travel on separate pipes, so the status frames stayed queued while the
  // image was read and can be collected now, in the order they were sent.
  std::vector<std::uint16_t> flags;
  for (const Frame& frame : dock.drainFrames()) {
    if (frame.command == 0xB1) flags.push_back(protocol::readLittleEndian16(frame.payload.data()));
  }
  EXPECT_EQ(flags, (std::vector<std::uint16_t>{0x0001, 0x0400, 0x0A14, 0x0224}));
}

TEST(SimulatedBusTest, ImageStreamFaults) {
  struct Case {
    const char* name;
    ImageStreamFaults faults;
    int finishCode;   // OstrelImageStreamErrorDomain code from finishWithError, 0 for a clean end
    int consumeCode;  // code from consumeBytes, 0 when every byte is taken
  };
  // 4000 bytes make 16 full frames of 252 stream bytes and a short one. The cut at byte 1000 falls
  // in the fourth frame: three frames take 756 bytes, and 244 of its 252 follow. The assembler
  // accepts those bytes and reports 7 only when asked to finish, while a sequence gap fails in
  // consumeBytes already.
  const std::vector<Case> cases = {
      {"clean", {}, 0, 0},
      {"dropped terminal", {.dropTerminal = true}, 8, 0},
      {"cut inside a frame", {.cutAtStreamByte = 1000}, 7, 0},
      {"sequence gap", {.sequenceGapAtFrame = 3}, 0, 4},
      {"stall", {.stallBeforeFrame = 5, .stallSeconds = 31.0}, 0, 0},
      {"early bytes", {.earlyBytes = 12}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBusConfig config;
    config.imagePipeDrivesClock = true;
    SimulatorFixture sim(config);
    OpenedLink dock = sim.open(kDock);
    connectWirelessly(sim, dock);
    const double exposedAt = sim.clock.monotonicSeconds();
    sim.bus->expose(countingPayload(4000), c.faults);
    std::vector<std::uint8_t> stream;
    if (c.faults.earlyBytes > 0) {
      // The two short reads use 0.001 and 0.0005 s, before the first status is due, so the early
      // bytes are seen while the command pipe is still empty. They are the head of the stream
      // itself and stay in front of the rest; without them the assembler would start 12 bytes in.
      stream = dock.read(*dock.image, 0.001).bytes;
      EXPECT_EQ(stream.size(), c.faults.earlyBytes) << "bytes ahead of any status";
      EXPECT_TRUE(dock.read(*dock.in, 0.0005).bytes.empty());
    }
    // At 0.2 s a read, three quiet reads cover 0.6 s and would give up inside the 31 s stall; 200
    // cover 40 s.
    const std::vector<std::uint8_t> rest = readWholeImage(dock, c.faults.stallSeconds > 0 ? 200 : 3);
    stream.insert(stream.end(), rest.begin(), rest.end());
    if (c.faults.stallSeconds > 0) {
      EXPECT_GT(sim.clock.monotonicSeconds() - exposedAt, 31.0);
    }
    OstrelImageStreamAssembler assembler(protocol::kImageFramePayloadLimit);
    Error error;
    const bool consumed = assembler.consumeBytes(stream.data(), stream.size(), &error);
    EXPECT_EQ(consumed ? 0 : error.code, c.consumeCode) << error.debugString();
    // Once bytes are refused there is no clean end to ask for, so finishCode goes unchecked in the
    // sequence-gap row and its 0 means nothing there.
    if (!consumed) continue;
    const bool finished = assembler.finishWithError(&error);
    EXPECT_EQ(finished ? 0 : error.code, c.finishCode) << error.debugString();
  }
}

TEST(SimulatedBusTest, WithheldTailComesOnlyAfterTheCompletionRequest) {
  SimBusConfig config;
  config.imagePipeDrivesClock = true;
  SimulatorFixture sim(config);
  OpenedLink dock = sim.open(kDock);
  connectWirelessly(sim, dock);
  // Ten full frames and one of 40 bytes. A full frame is 244 payload bytes and an 8-byte header,
  // so the part that comes unasked is 10 * 252 = 2520 bytes.
  const std::vector<std::uint8_t> payload = countingPayload(244 * 10 + 40);
  sim.bus->expose(payload, {.withholdTailUntilCompletionRequest = true});
  std::vector<std::uint8_t> stream = readWholeImage(dock);
  EXPECT_EQ(stream.size(), 10u * 252u) << "every full frame, not the short one, no terminal";
  dock.drainFrames();
  // Image bytes have been read by now, after which other commands count as violations; 0x06 is the
  // exception and passes once. It releases the short frame and the terminal.
  ASSERT_TRUE(dock.send(0x06));
  const std::vector<std::uint8_t> tail = readWholeImage(dock);
  stream.insert(stream.end(), tail.begin(), tail.end());
  EXPECT_EQ(stream, encodeImageStream(payload, {}));
  EXPECT_TRUE(sim.bus->violations().empty()) << "one completion request after exposure is allowed";
  ASSERT_TRUE(dock.send(0x06));
  EXPECT_EQ(sim.bus->violations().size(), 1u) << "a second one is not";
}

TEST(SimulatedBusTest, StoredImageRequestOverTheLink) {
  SimBusConfig config;
  config.imagePipeDrivesClock = true;
  SimulatorFixture sim(config);
  const std::vector<std::uint8_t> payload = countingPayload(2000);
  sim.bus->storeImage(payload);
  OpenedLink dock = sim.open(kDock);
  connectWirelessly(sim, dock);
  sim.bus->setSensorReady(true);
  dock.drainFrames(1);
  // The image was stored before the link came up, so the status shows it without an exposure:
  // 0x0224 is the Ready status 0x0024 with 0x0200 added.
  ASSERT_TRUE(dock.send(0x2A));
  EXPECT_EQ(dock.drainFrames(1), (std::vector<Frame>{{0x2A, {0x05}}, {0xB1, statusPayload(0x0224, 0)}}))
      << "Ready with the image in memory";
  // One wrong byte is enough: the request ending in 0x05 is answered with 0x00 and starts no
  // stream, the one ending in 0x04 is answered with 0x05. Both replies carry the same command, so
  // a caller has to look at the value.
  ASSERT_TRUE(dock.send(0x72, {0xa5, 0x00, 0x00, 0x05}));
  EXPECT_EQ(dock.drainFrames(1), (std::vector<Frame>{{0x72, {0x00}}})) << "only the exact request is accepted";
  EXPECT_TRUE(readWholeImage(dock).empty());
  ASSERT_TRUE(dock.send(0x72, {0xa5, 0x00, 0x00, 0x04}));
  EXPECT_EQ(readWholeImage(dock), encodeImageStream(payload, {}));
  std::vector<Frame> frames = dock.drainFrames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], (Frame{0x72, {0x05}}));
  EXPECT_EQ(frames[1], (Frame{0xB1, statusPayload(0x0600, 0)}));
  EXPECT_EQ(frames[2], (Frame{0xB1, statusPayload(0x0A14, 0)}));
}

// Each USB transfer of an image and the bus time it arrived at, read until
// the pipe stays quiet (the reads drive the clock).
struct TimedChunk {
  double at = 0.0;
  std::size_t bytes = 0;
};

// Works like readWholeImage, but keeps the time and size of each transfer in place of its bytes.
// The clock is read straight after the read returns, before another read can move it.
std::vector<TimedChunk> timedImageChunks(SimulatorFixture& sim, OpenedLink& link) {
  std::vector<TimedChunk> chunks;
  for (int quiet = 0; quiet < 3;) {
    OpenedLink::Read read = link.read(*link.image);
    if (read.bytes.empty()) {
      ++quiet;
    } else {
      quiet = 0;
      chunks.push_back({sim.clock.monotonicSeconds(), read.bytes.size()});
    }
  }
  return chunks;
}

TEST(SimulatedBusTest, AnImageCrossesItsRouteAtTheRoutesRate) {
  struct Case {
    const char* name;
    bool docked;  // the docked 0x4D download, else an exposure over the wireless link
    double bytesPerSecond;
  };
  const std::vector<Case> cases = {
      {"wireless link at its own pace", false, kWirelessImageBytesPerSecond},
      {"wireless link told to send at once", false, 0.0},
      {"docked download at USB pace", true, kDockedImageBytesPerSecond},
  };
  const std::vector<std::uint8_t> payload = countingPayload(100'000);
  // 100,000 bytes make 410 frames: the payload, 410 headers of 8 bytes and an 8-byte terminal,
  // 103,288 bytes in all. The total serves the docked route too, whose header words differ in
  // content but not in length.
  const std::size_t streamBytes = encodeImageStream(payload, {}).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBusConfig config;
    config.imagePipeDrivesClock = true;
    (c.docked ? config.timing.dockedBytesPerSecond : config.timing.wirelessBytesPerSecond) = c.bytesPerSecond;
    SimulatorFixture sim(config);
    OpenedLink link;
    if (c.docked) {
      sim.bus->storeImage(payload);
      link = sim.open(kSensor);
      ASSERT_TRUE(link.send(0x4D));
    } else {
      link = sim.open(kDock);
      connectWirelessly(sim, link);
      sim.bus->expose(payload);
    }
    const std::vector<TimedChunk> chunks = timedImageChunks(sim, link);
    ASSERT_GT(chunks.size(), 2u);
    std::size_t total = 0;
    for (const TimedChunk& chunk : chunks) {
      EXPECT_LE(chunk.bytes, 16u * 252u) << "at most sixteen frames a transfer";
      total += chunk.bytes;
    }
    EXPECT_EQ(total, streamBytes);
    // Every transfer is due when its last byte has crossed, so the bytes after
    // the first transfer take their time at the route's rate.
    const double afterFirst = static_cast<double>(streamBytes - chunks.front().bytes);
    // The time is measured from the first transfer, so the delay before it does not enter. If that
    // transfer holds sixteen frames, 4032 bytes, the other 99,256 are spread at the route's rate.
    // A rate of 0 means no pacing: all transfers are due together and the division is skipped.
    const double expected = c.bytesPerSecond > 0 ? afterFirst / c.bytesPerSecond : 0.0;
    EXPECT_NEAR(chunks.back().at - chunks.front().at, expected, 1e-4);
  }
}

// Evidence counts from the moment the host has read it, not from when the device queued it: the
// row with the unread exposure status sends its command without a violation. A single byte from
// the image pipe is enough. The same 0x3F is sent in each row, so only what was read before it
// decides.
TEST(SimulatedBusTest, TranscriptFlagsEveryCommandAfterDeliveredExposureEvidence) {
  struct Case {
    const char* name;
    std::function<void(SimulatorFixture&, OpenedLink&)> evidence;
    bool forbidden;
  };
  const std::vector<Case> cases = {
      {"exposure status read",
       [](SimulatorFixture& sim, OpenedLink& dock) {
         sim.bus->sendStatus(0x0001, 0);
         dock.drainFrames(1);
       },
       true},
      {"transfer status read",
       [](SimulatorFixture& sim, OpenedLink& dock) {
         sim.bus->sendStatus(0x0400, 0, 0xB0);
         dock.drainFrames(1);
       },
       true},
      {"one image byte read",
       [](SimulatorFixture& sim, OpenedLink& dock) {
         sim.bus->injectImageBytes(SimRole::Dock, {0x00});
         dock.read(*dock.image);
       },
       true},
      {"exposure status still unread", [](SimulatorFixture& sim, OpenedLink&) { sim.bus->sendStatus(0x0001, 0); },
       false},
      {"Ready and stored-image statuses",
       [](SimulatorFixture& sim, OpenedLink& dock) {
         sim.bus->sendStatus(0x0224, 0);
         sim.bus->sendStatus(0x0A14 & ~0x0800, 0);
         dock.drainFrames(1);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorFixture sim;
    OpenedLink dock = sim.open(kDock);
    c.evidence(sim, dock);
    ASSERT_TRUE(dock.send(0x3F));
    EXPECT_EQ(sim.bus->violations().size(), c.forbidden ? 1u : 0u);
    const SimTranscriptEntry write = sim.bus->transcript().back();
    EXPECT_EQ(write.forbidden, c.forbidden);
    EXPECT_EQ(write.command, 0x3Fu);
  }
}

// Opening a link leaves two entries, the open and the switch to alternate setting 1. Leaving it
// shows as the switch back to 0 and the close that destroy() causes. The second number is filled
// for setting changes only and is 0 for the other kinds.
TEST(SimulatedBusTest, TranscriptRecordsOpensAlternateSettingsAndWritesInOrder) {
  SimulatorFixture sim;
  OpenedLink sensor = sim.open(kSensor);
  ASSERT_TRUE(sensor.send(0x49));
  ASSERT_TRUE(sensor.interface->selectAlternateSetting(protocol::usb::kIdleAlternateSetting, nullptr));
  sensor.interface->destroy();
  std::vector<std::pair<SimTranscriptEntry::Kind, int>> seen;
  for (const SimTranscriptEntry& entry : sim.bus->transcript()) {
    EXPECT_EQ(entry.role, SimRole::Sensor);
    seen.emplace_back(entry.kind,
                      entry.kind == SimTranscriptEntry::Kind::AlternateSetting ? entry.alternateSetting : 0);
  }
  using K = SimTranscriptEntry::Kind;
  EXPECT_EQ(seen, (std::vector<std::pair<K, int>>{
                      {K::Open, 0}, {K::AlternateSetting, 1}, {K::Write, 0}, {K::AlternateSetting, 0}, {K::Close, 0}}));
}

// ---------------------------------------------------------------------------
// The docked memory image.

TEST(SimulatedBusTest, DockedDownloadStreamsTheStoredImageWithOpaqueHeaders) {
  SimulatorFixture sim;
  sim.bus->liftSensor();
  const std::vector<std::uint8_t> payload = countingPayload(3000);
  sim.bus->expose(payload);  // no link: the image stays in the sensor's memory
  sim.bus->dockSensor();
  OpenedLink sensor = sim.open(kSensor);
  ASSERT_TRUE(sensor.send(0x3F));
  EXPECT_EQ(sensor.drainFrames(1), (std::vector<Frame>{{0x3F, {0x24, 0x02, 0, 0, 80, 0x1c, 0, 0, 0}}}));

  // The image reader runs on its own thread; 0x82 waits for 0x81 to move time.
  std::vector<std::uint8_t> stream;
  // stream belongs to this thread until the join. The loop ends at the terminal, eight zero bytes,
  // or after 400 empty reads in a row, so a stream without a terminal fails the checks below
  // instead of hanging the test.
  std::thread reader([&] {
    for (int quiet = 0; quiet < 400;) {
      OpenedLink::Read read = sensor.read(*sensor.image);
      if (read.bytes.empty()) {
        ++quiet;
        continue;
      }
      stream.insert(stream.end(), read.bytes.begin(), read.bytes.end());
      if (stream.size() >= 8 && std::equal(stream.end() - 8, stream.end(), std::vector<std::uint8_t>(8, 0).begin()))
        break;
    }
  });
  ASSERT_TRUE(sensor.send(0x4D));
  std::vector<Frame> frames = sensor.drainFrames(5);
  reader.join();
  EXPECT_EQ(frames, (std::vector<Frame>{{0x4D, {0x05}}}));
  OstrelImageStreamAssembler assembler =
      OstrelImageStreamAssembler::forDockedUSBDownload(protocol::kImageFramePayloadLimit);
  // Docked headers carry an opaque word where wireless ones carry a sequence number, so the two
  // assemblers are not interchangeable: the same bytes pass the docked one and are refused by this
  // one.
  OstrelImageStreamAssembler wireless(protocol::kImageFramePayloadLimit);
  Error error;
  ASSERT_TRUE(assembler.consumeBytes(stream.data(), stream.size(), &error)) << error.debugString();
  EXPECT_TRUE(assembler.finishWithError(&error)) << error.debugString();
  EXPECT_EQ(assembler.payloadLength(), payload.size());
  EXPECT_FALSE(wireless.consumeBytes(stream.data(), stream.size(), &error)) << "the header word is not a sequence";
  EXPECT_TRUE(sim.bus->violations().empty());
}

TEST(SimulatedBusTest, TheStoredImageTakesTheExposuresFaultsOnItsDockedDownload) {
  struct Case {
    const char* name;
    ImageStreamFaults faults;
    std::size_t earlyBytes;  // on 0x82 after the status query, before any request
  };
  const std::vector<Case> cases = {
      {"clean", {}, 0},
      {"dropped terminal", {.dropTerminal = true}, 0},
      {"cut inside a frame", {.cutAtStreamByte = 1000}, 0},
      {"early bytes", {.earlyBytes = 12}, 12},
      {"withheld tail: a docked sensor never sends it", {.withholdTailUntilCompletionRequest = true}, 0},
  };
  const std::vector<std::uint8_t> payload = countingPayload(244 * 10 + 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBusConfig config;
    config.imagePipeDrivesClock = true;
    SimulatorFixture sim(config);
    sim.bus->storeImage(payload, 0, c.faults);
    OpenedLink sensor = sim.open(kSensor);
    ASSERT_TRUE(sensor.send(0x3F));
    sensor.drainFrames(1);
    // Early bytes turn up after the 0x3F query alone, before the 0x4D asks for the image. They are
    // the head of the stream, so both parts are joined and have to equal the expected whole.
    std::vector<std::uint8_t> stream = readWholeImage(sensor);
    EXPECT_EQ(stream.size(), c.earlyBytes);
    ASSERT_TRUE(sensor.send(0x4D));
    const std::vector<std::uint8_t> rest = readWholeImage(sensor);
    stream.insert(stream.end(), rest.begin(), rest.end());

    // The same faults on the docked encoding (opaque header words).
    std::vector<std::uint8_t> expected =
        encodeImageStream(payload, {.opaqueSequence = true, .includeTerminal = !c.faults.dropTerminal});
    if (c.faults.cutAtStreamByte) expected.resize(*c.faults.cutAtStreamByte);
    // Ten full frames of 252 bytes: the 40-byte frame and the terminal do not come, and no
    // completion request is sent on this route.
    if (c.faults.withholdTailUntilCompletionRequest) expected.resize(10 * 252);
    EXPECT_EQ(stream, expected);
  }
}

// ---------------------------------------------------------------------------
// Events that scheduled steps wait for.

TEST(SimulatedBusTest, StepsWaitingForEventsRunWhenTheReceiverGetsThere) {
  SimulatorFixture sim;
  std::vector<std::string> ran;
  // The arguments are the event, the count it must reach, the delay after that, and the step.
  // Steps run inside the calls that move the bus forward, on the calling thread, so ran needs no
  // lock in this test.
  sim.bus->afterEvent("listening", 1, 0.5, [&](SimulatedBus& bus) {
    ran.push_back("lift");
    bus.liftSensor();
  });
  sim.bus->afterEvent("ready", 2, 0.0, [&](SimulatedBus&) { ran.push_back("second ready"); });
  sim.bus->afterEvent("cycle_waiting", 1, 1.0, [&](SimulatedBus&) { ran.push_back("cycle"); });

  OpenedLink dock = sim.open(kDock);
  sim.clock.advance(5.0);
  sim.bus->runDueActions();
  EXPECT_TRUE(ran.empty()) << "an open interface is not yet a listening receiver";
  EXPECT_TRUE(dock.read(*dock.image, 0.01).bytes.empty());
  EXPECT_EQ(sim.bus->eventCount("listening"), 1u);
  EXPECT_TRUE(dock.read(*dock.in, 0.6).bytes.empty());
  EXPECT_EQ(ran, (std::vector<std::string>{"lift"})) << "half a second after the image pipe was first read";
  EXPECT_FALSE(sim.bus->deviceRegistryEntryID(SimRole::Sensor));

  connectWirelessly(sim, dock);
  sim.bus->setSensorReady(true);
  EXPECT_EQ(sim.bus->eventCount("ready"), 0u) << "queued is not yet read";
  dock.drainFrames(1);
  // Has the flags of a Ready status but 1 as its second word. The count stays at 1, so the step
  // waiting for the second Ready holds back until a status with a zero error word is read.
  sim.bus->sendStatus(0x0024, 0x0001);
  dock.drainFrames(1);
  EXPECT_EQ(sim.bus->eventCount("ready"), 1u) << "Ready with an error word does not count";
  sim.bus->sendStatus(0x0024, 0x0000);
  dock.drainFrames(1);
  EXPECT_EQ(ran.back(), "second ready");

  sim.bus->noteEvent("cycle_waiting");
  dock.read(*dock.in, 1.5);
  EXPECT_EQ(ran.back(), "cycle");
  bool late = false;
  sim.bus->afterEvent("cycle_waiting", 1, 0.0, [&](SimulatedBus&) { late = true; });
  sim.bus->runDueActions();
  EXPECT_TRUE(late) << "an event that already happened lets the step run at once";
}

// ---------------------------------------------------------------------------
// Virtual time.

TEST(SimulatedBusTest, ReadsWithNothingDueReturnAtOnceAndMoveTheClock) {
  SimulatorFixture sim;
  OpenedLink dock = sim.open(kDock);
  const double start = sim.clock.monotonicSeconds();
  const auto realStart = std::chrono::steady_clock::now();
  // 150 reads of 0.2 s are 30 s of virtual time. The bound of 2 real seconds below would fail if
  // the reads waited on the real clock.
  for (int i = 0; i < 150; ++i) EXPECT_TRUE(dock.read(*dock.in).bytes.empty());
  EXPECT_NEAR(sim.clock.monotonicSeconds() - start, 30.0, 1e-3);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count(), 2.0);
  // A scheduled event ends the read early, at its own time.
  sim.bus->after(0.05, [](SimulatedBus& bus) { bus.sendBattery(42); });
  const double before = sim.clock.monotonicSeconds();
  EXPECT_EQ(dock.read(*dock.in).bytes, protocol::encodeEnvelope(0x90, std::vector<std::uint8_t>{42}));
  EXPECT_NEAR(sim.clock.monotonicSeconds() - before, 0.05, 1e-5);
}

TEST(SimulatedBusTest, PassiveImageReaderLosesNothingWhileCommandReadsMoveTime) {
  SimulatorFixture sim;  // 0x82 is passive: the reader thread never moves time
  OpenedLink dock = sim.open(kDock);
  connectWirelessly(sim, dock);
  const std::vector<std::uint8_t> payload = countingPayload(100'000);
  std::atomic<bool> stop{false};
  std::vector<std::uint8_t> stream;
  std::atomic<bool> reading{false};
  // The reader alone touches stream until the join; the two atomics carry the signals between the
  // threads. An empty read goes back to the test of stop, which is how this thread ends, since it
  // does not look for the terminal.
  std::thread reader([&] {
    while (!stop.load()) {
      OpenedLink::Read read = dock.read(*dock.image);
      reading.store(true);
      if (read.bytes.empty()) continue;
      stream.insert(stream.end(), read.bytes.begin(), read.bytes.end());
    }
  });
  while (!reading.load()) std::this_thread::yield();  // the reader is running, as a receiver's would be
  sim.bus->expose(payload);
  const double exposedAt = sim.clock.monotonicSeconds();
  while (sim.clock.monotonicSeconds() - exposedAt < 3.0) dock.read(*dock.in);
  stop.store(true);
  reader.join();
  EXPECT_EQ(stream, encodeImageStream(payload, {}));
  EXPECT_LT(sim.bus->maximumImageDeliveryLag(), 1e-6) << "every chunk was taken when it became due";
}

// A reader that said it keeps reading holds virtual time from then on, also
// before its thread first gets to read: the command side moves time only
// while that reader waits in a read, and stops at each image byte's time
// until the reader has taken it.
TEST(SimulatedBusTest, AContinuousReaderHoldsTimeUntilItHasTakenWhatIsDue) {
  SimulatorFixture sim;
  OpenedLink dock = sim.open(kDock);
  connectWirelessly(sim, dock);
  const std::vector<std::uint8_t> payload = countingPayload(20'000);
  const std::vector<std::uint8_t> expected = encodeImageStream(payload, {});
  // Called before the exposure, so time cannot run past the first image bytes while the reader has
  // yet to make its first read.
  dock.image->continuousReaderBegins();
  sim.bus->expose(payload);
  const double exposedAt = sim.clock.monotonicSeconds();
  std::atomic<bool> commandsStarted{false};
  std::atomic<bool> commandsDone{false};
  std::thread commands([&] {
    commandsStarted.store(true);
    while (sim.clock.monotonicSeconds() - exposedAt < 3.0) dock.read(*dock.in);
    commandsDone.store(true);
  });
  // The reader's thread comes late, after the command side has begun to read.
  while (!commandsStarted.load()) std::this_thread::yield();
  const double firstReadAt = sim.clock.monotonicSeconds();
  std::vector<std::uint8_t> stream;
  while (stream.size() < expected.size()) {
    const OpenedLink::Read read = dock.read(*dock.image);
    // If the command side has used up its 3 s and nothing more comes, the stream is short; leaving
    // here lets the comparison fail instead of looping forever.
    if (read.bytes.empty() && commandsDone.load()) break;
    stream.insert(stream.end(), read.bytes.begin(), read.bytes.end());
  }
  // Has to come before the join: as long as the reader counts as continuous, the command thread
  // can move time only while a read is waiting, and no further read comes. Joining first could
  // wait forever.
  dock.image->continuousReaderEnded();
  commands.join();
  EXPECT_EQ(firstReadAt, exposedAt) << "time waited for the reader's first read";
  EXPECT_EQ(stream, expected);
  EXPECT_LT(sim.bus->maximumImageDeliveryLag(), 1e-6) << "every chunk was taken when it became due";
  EXPECT_TRUE(sim.bus->violations().empty());
}

// ---------------------------------------------------------------------------
// Scheduled actions.

TEST(SimulatedBusTest, AnotherThreadNeverSeesHalfABatchOfScheduledActions) {
  SimulatorFixture sim;
  const std::optional<std::uint64_t> before = sim.bus->deviceRegistryEntryID(SimRole::Sensor);
  std::atomic<bool> liftedInBatch{false};
  std::atomic<bool> observerAsking{false};
  std::optional<std::uint64_t> seen;
  // A redock as two steps of one batch: the lift schedules the docking for
  // the same moment, so both run before anyone else looks.
  sim.bus->after(1.0, [&](SimulatedBus& bus) {
    bus.liftSensor();
    bus.after(0.0, [](SimulatedBus& later) { later.dockSensor(); });
    // Lets the observer go right between the lift and the redock. If other threads could get in
    // between two steps of a batch, it would find no sensor identifier here.
    liftedInBatch.store(true);
    while (!observerAsking.load()) std::this_thread::yield();
    // The observer cannot be seen waiting at the bus; give it the time to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  // Starts before the clock moves, because the action spins until this thread asks. The flag is
  // set ahead of the call: the call has to wait for the batch to end and the batch waits for the
  // flag, so the other order would block both threads.
  std::thread observer([&] {
    while (!liftedInBatch.load()) std::this_thread::yield();
    observerAsking.store(true);
    seen = sim.bus->deviceRegistryEntryID(SimRole::Sensor);
  });
  sim.clock.advance(1.0);
  sim.bus->runDueActions();
  observer.join();
  ASSERT_TRUE(seen) << "the observer saw the sensor lifted, halfway through the batch";
  EXPECT_NE(seen, before) << "docked again: a new attachment";
  EXPECT_EQ(seen, sim.bus->deviceRegistryEntryID(SimRole::Sensor));
}

}  // namespace
}  // namespace ostrel::sim
