// The link check and the dock-address status against the simulated dock and
// sensor on virtual time.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "platform/simulator/simulated_bus.h"
#include "platform/simulator/simulated_usb_host.h"
#include "platform/simulator/wire_bytes.h"
#include "platform/usb/link_environment.h"
#include "protocol/device_protocol.h"
#include "protocol/usb_identity.h"
#include "receiver/diagnostics/dock_address_status.h"
#include "receiver/diagnostics/link_check.h"
#include "receiver/main/receiver_commands.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::receiver {
namespace {

using ostrel::testing::TemporaryFolder;
using sim::SimRole;

// Joins a virtual clock, a simulated bus and a USB host for one test. Config changes must be made
// before construction; reply rules, faults and timed events are added to the bus afterwards and
// before the check runs. The tests then judge the check by its report and by the transcript left
// on the bus.
struct SimulatedPair {
  // The pair keeps sole ownership of the bus. The host receives a shared pointer whose deleter
  // does nothing, so it can use the bus but never frees it.
  explicit SimulatedPair(sim::SimBusConfig config = {})
      : bus(sim::SimulatedBus::withVirtualTime(clock, std::move(config))),
        host(sim::makeSimulatedUSBHost(
            std::shared_ptr<sim::SimulatedBusPort>(bus.get(), [](sim::SimulatedBusPort*) {}))) {}

  // The environment shares the host and keeps a pointer to this pair, so the pair has to outlive
  // it. cancelWhen is looked up on every query and may be set later; while it is empty, nothing is
  // cancelled.
  std::unique_ptr<OstrelLinkCheckEnvironment> environment() {
    return std::make_unique<LKUSBEnvironment>(host, [this] { return cancelWhen && cancelWhen(); });
  }

  // Every write on the command pipes, as (device, command).
  std::vector<std::pair<SimRole, std::uint32_t>> writes() const {
    std::vector<std::pair<SimRole, std::uint32_t>> result;
    for (const sim::SimTranscriptEntry& entry : bus->transcript()) {
      // A write without a recognised command is listed as 0xFFFFFFFF. It stays in the list, so it
      // breaks a comparison instead of going unnoticed.
      if (entry.kind == sim::SimTranscriptEntry::Kind::Write)
        result.emplace_back(entry.role, entry.command.value_or(~0u));
    }
    return result;
  }
  // Dock and sensor settings share one list in transcript order, so {1, 1} is one change on each
  // device.
  std::vector<std::uint8_t> alternateSettings() const {
    std::vector<std::uint8_t> result;
    for (const sim::SimTranscriptEntry& entry : bus->transcript()) {
      if (entry.kind == sim::SimTranscriptEntry::Kind::AlternateSetting) result.push_back(entry.alternateSetting);
    }
    return result;
  }

  // Declaration order matters: the bus is built on the clock and the host on the bus, and they are
  // torn down in reverse, with the host gone before the bus it points to.
  ManualClock clock;
  std::unique_ptr<sim::SimulatedBus> bus;
  std::shared_ptr<OstrelUSBHost> host;
  std::function<bool()> cancelWhen;
};

// Flags and errors are separate so that a case can set one and keep the other at zero, which shows
// which of them made the check stop.
std::vector<std::uint8_t> statusFrame(std::uint16_t flags, std::uint16_t errors, std::uint32_t command = 0xB0) {
  return protocol::encodeEnvelope(command, sim::statusPayload(flags, errors));
}

// ---- link check

TEST(LinkCheck, ReadsBothDevicesWithTheGettersOnly) {
  SimulatedPair pair;
  const Json report = OstrelCollectLinkCheck(*pair.environment());

  EXPECT_EQ(report["successful"], true) << report.dump(2);
  EXPECT_FALSE(report.contains("failure"));
  EXPECT_EQ(report["linkComparison"], "matched");
  EXPECT_EQ(report["dockPeerMatchesSensor"], true);
  EXPECT_EQ(report["sensorPeerMatchesDock"], true);
  // The identity is collected again after the getters. Equal values mean the same pair was seated
  // throughout, so the addresses read in between belong to it.
  EXPECT_EQ(report["finalIdentity"], report["initialIdentity"]);
  for (const char* key : {"knownMutatingCommandsSent", "establishesReady", "imageEndpointOpened"}) {
    EXPECT_EQ(report[key], false) << key;
  }
  ASSERT_EQ(report["devices"].size(), 2u);
  const Json& dock = report["devices"][0];
  const Json& sensor = report["devices"][1];
  EXPECT_EQ(dock["productID"], protocol::usb::kDockProductID);
  EXPECT_EQ(dock["selfAddressHex"], "0a0af0050001");
  // This is the sensor's own address, as checked further down; the match of the pair rests on this
  // equality and on its mirror image for the sensor.
  EXPECT_EQ(dock["peerAddressHex"], "0a0af0060001");
  EXPECT_EQ(dock["peerUnpaired"], false);
  EXPECT_EQ(sensor["sensorSerial"], "S0000001");
  EXPECT_EQ(sensor["selfAddressHex"], "0a0af0060001");

  // One OUT entry per getter, the request envelope in full.
  const Json& first = dock["transcript"][0];
  EXPECT_EQ(first["direction"], "OUT");
  // An envelope without payload is 8 bytes long: the command 0x48 in the first byte, then zeros.
  EXPECT_EQ(first["bytesHex"], "4800000000000000");
  EXPECT_EQ(first["reportedBytes"], 8);
  EXPECT_EQ(first["successful"], true);
  EXPECT_EQ(dock["transcript"][1]["direction"], "IN");

  // The dock is finished before the sensor is asked. Only the sensor gets 0x49, the request that
  // yields the serial; 0x48 and 0x47 go to both.
  const std::vector<std::pair<SimRole, std::uint32_t>> expected = {{SimRole::Dock, 0x48},
                                                                   {SimRole::Dock, 0x47},
                                                                   {SimRole::Sensor, 0x49},
                                                                   {SimRole::Sensor, 0x48},
                                                                   {SimRole::Sensor, 0x47}};
  EXPECT_EQ(pair.writes(), expected);
  // Each device is switched to setting 1 once, and neither is set back to 0.
  EXPECT_EQ(pair.alternateSettings(), (std::vector<std::uint8_t>{1, 1}));
  EXPECT_TRUE(pair.bus->violations().empty());
}

TEST(LinkCheck, ComparesThePeerAddresses) {
  const sim::RadioAddress zero{};
  // Differs from the sensor's own address in the last byte only, so a comparison that looked at a
  // prefix would wrongly accept it.
  const sim::RadioAddress stranger{0x0a, 0x0a, 0xf0, 0x06, 0x00, 0x99};
  struct Case {
    const char* name;
    // No value means the simulator's default peer is kept, so each case disturbs one side only.
    std::optional<sim::RadioAddress> dockPeer;
    std::optional<sim::RadioAddress> sensorPeer;
    const char* comparison;
    bool dockPeerMatchesSensor;
  };
  // An all-zero peer is unpaired even when the other side names its partner.
  for (const Case& c : {Case{"dock unpaired", zero, std::nullopt, "unpaired", false},
                        Case{"sensor unpaired", std::nullopt, zero, "unpaired", true},
                        Case{"dock names another sensor", stranger, std::nullopt, "mismatched", false}}) {
    SCOPED_TRACE(c.name);
    sim::SimBusConfig config;
    if (c.dockPeer) config.dock.peerAddress = *c.dockPeer;
    if (c.sensorPeer) config.sensor.peerAddress = *c.sensorPeer;
    SimulatedPair pair(config);
    const Json report = OstrelCollectLinkCheck(*pair.environment());
    // An unpaired or mismatched link is a finding and not a failure: the check did read everything
    // it needed.
    EXPECT_EQ(report["successful"], true) << report.dump(2);
    EXPECT_EQ(report["linkComparison"], c.comparison);
    EXPECT_EQ(report["dockPeerMatchesSensor"], c.dockPeerMatchesSensor);
  }
}

TEST(LinkCheck, FailuresKeepWhatWasGathered) {
  struct Case {
    const char* name;
    // A case may leave either function empty. configure changes the devices before the bus exists,
    // script acts on the finished pair.
    std::function<void(sim::SimBusConfig&)> configure;
    std::function<void(SimulatedPair&)> script;
    const char* failure;
    // A device gets its entry as soon as work on it begins, so a failure at the dock leaves 1 and
    // a failure at the sensor leaves 2.
    std::size_t devicesReached;
  };
  // The check is strict about extra traffic. A second copy of the 0x48 reply, for instance, stays
  // unread until the 0x47 getter reads next, finds the wrong command and stops, although both
  // copies were correct.
  const std::vector<Case> cases = {
      {"dock own address all zero",
       [](sim::SimBusConfig& c) { c.dock.selfAddress = {}; },
       {},
       "invalid_bluetooth_address",
       1},
      {"sensor peer all 0xFF",
       [](sim::SimBusConfig& c) { c.sensor.peerAddress.fill(0xFF); },
       {},
       "invalid_bluetooth_address",
       2},
      {"sensor serial padded",
       [](sim::SimBusConfig& c) { c.sensor.sensorSerial = "S00001 "; },
       {},
       "sensor_device_info_invalid",
       2},
      {"wrong model",
       [](sim::SimBusConfig& c) { c.sensor.modelText = "OTHER MODEL     "; },
       {},
       "sensor_device_info_invalid",
       2},
      {"status with error bytes before the reply",
       {},
       [](SimulatedPair& p) {
         // Flags of 0x0004 alone are accepted, as the clean status test below shows, so the 0x0100
         // in the error field is what ends this run.
         p.bus->addReplyRule({.role = SimRole::Dock, .command = 0x47, .framesBefore = {statusFrame(0x0004, 0x0100)}});
       },
       "exposure_or_sensor_error_observed",
       1},
      {"status with exposure flags",
       {},
       [](SimulatedPair& p) {
         // Here the error field is zero, so the flag 0x0001 alone has to stop the check.
         p.bus->addReplyRule({.role = SimRole::Dock, .command = 0x48, .framesBefore = {statusFrame(0x0001, 0)}});
       },
       "exposure_or_sensor_error_observed",
       1},
      {"unrelated frame",
       {},
       [](SimulatedPair& p) {
         // A well-formed frame that is no answer to the getter. The dock-address status further
         // down only counts such a 0x90 frame and goes on; the link check refuses it.
         p.bus->addReplyRule({.role = SimRole::Sensor,
                              .command = 0x48,
                              .framesBefore = {protocol::encodeEnvelope(0x90, std::vector<std::uint8_t>{80})}});
       },
       "unexpected_response",
       2},
      {"two replies in one read",
       {},
       [](SimulatedPair& p) {
         // Six bytes is the correct length for an address, so this extra reply cannot be dismissed
         // as malformed. With two plausible answers in one read the check must not choose.
         p.bus->addReplyRule({.role = SimRole::Dock,
                              .command = 0x48,
                              .framesBefore = {protocol::encodeEnvelope(0x48, std::vector<std::uint8_t>(6, 7))}});
       },
       "ambiguous_getter_reply",
       1},
      {"late duplicate read by the next getter",
       {},
       [](SimulatedPair& p) { p.bus->addReplyRule({.role = SimRole::Dock, .command = 0x48, .duplicates = 1}); },
       "unexpected_response",
       1},
      {"reply withheld",
       {},
       [](SimulatedPair& p) { p.bus->addReplyRule({.role = SimRole::Sensor, .command = 0x49, .withhold = true}); },
       "getter_reply_incomplete_within_five_reads",
       2},
      {"read stalls",
       {},
       [](SimulatedPair& p) {
         p.bus->addTransportFault(
             {.role = SimRole::Dock, .endpoint = 0x81, .kind = sim::SimTransportFaultKind::ReadStall});
       },
       "getter_read_failed",
       1},
      {"sensor refuses the bulk setting",
       {},
       [](SimulatedPair& p) {
         // Choosing an alternate setting is a control request, so the fault is placed on the
         // control endpoint and not on a command pipe.
         p.bus->addTransportFault({.role = SimRole::Sensor,
                                   .endpoint = sim::kControlEndpoint,
                                   .kind = sim::SimTransportFaultKind::AlternateSettingRefused});
       },
       "alternate_setting_failed",
       2},
      {"short write",
       {},
       [](SimulatedPair& p) {
         p.bus->addTransportFault(
             {.role = SimRole::Dock, .endpoint = 0x01, .kind = sim::SimTransportFaultKind::WriteShort, .bytes = 4});
       },
       "getter_write_failed",
       1},
      // A later snapshot that fails keeps the environment's own label.
      {"sensor lifted during the dock's getters",
       {},
       [](SimulatedPair& p) { p.bus->after(0.001, [](sim::SimulatedBus& bus) { bus.liftSensor(); }); },
       "unique_seated_pair_required",
       1},
      {"sensor redocked during the dock's getters",
       {},
       [](SimulatedPair& p) {
         // The event fires 0.001 virtual seconds into the run, after the first identity was taken
         // and while the dock is still being read. By the next look a pair is seated again, so
         // testing for presence would pass; the identity has to be compared to notice the change.
         p.bus->after(0.001, [](sim::SimulatedBus& bus) {
           bus.liftSensor();
           bus.dockSensor();
         });
       },
       "device_identity_changed_or_ambiguous",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimBusConfig config;
    if (c.configure) c.configure(config);
    SimulatedPair pair(config);
    if (c.script) c.script(pair);
    const Json report = OstrelCollectLinkCheck(*pair.environment());
    EXPECT_EQ(report["successful"], false);
    EXPECT_EQ(report["failure"], c.failure) << report.dump(2);
    EXPECT_EQ(report["devices"].size(), c.devicesReached);
    // A comparison or final identity may appear only after all getters have succeeded. Otherwise a
    // reader could take partial data for a result.
    EXPECT_FALSE(report.contains("linkComparison"));
    EXPECT_FALSE(report.contains("finalIdentity"));
    EXPECT_TRUE(report.contains("finishedUTC"));
    // What the dock exchanged is kept in every case, including those that fail later at the
    // sensor.
    EXPECT_FALSE(report["devices"][0]["transcript"].empty());
    // Even on a failing path nothing but the three getters may be sent.
    for (const auto& [role, command] : pair.writes()) {
      EXPECT_TRUE(command == 0x47 || command == 0x48 || command == 0x49) << command;
    }
  }
}

TEST(LinkCheck, ACleanStatusFrameDoesNotDisturbTheCheck) {
  SimulatedPair pair;
  // Two frames come ahead of the reply: a status whose flags are acceptable and whose error field
  // is zero, and an empty 0x80 frame. Both have to be skipped without ending the getter.
  pair.bus->addReplyRule({.role = SimRole::Dock,
                          .command = 0x47,
                          .framesBefore = {statusFrame(0x0004, 0), protocol::encodeEnvelope(0x80)}});
  const Json report = OstrelCollectLinkCheck(*pair.environment());
  EXPECT_EQ(report["successful"], true) << report.dump(2);
}

TEST(LinkCheck, WithoutASeatedPairNothingIsOpened) {
  sim::SimBusConfig config;
  config.sensorStartsDocked = false;
  SimulatedPair pair(config);
  const Json report = OstrelCollectLinkCheck(*pair.environment());
  EXPECT_EQ(report["failure"], "unique_seated_pair_required");
  EXPECT_FALSE(report.contains("initialIdentity"));
  EXPECT_TRUE(report["devices"].empty());
  // Not even an alternate setting was changed, so the devices are left exactly as they were.
  EXPECT_TRUE(pair.bus->transcript().empty());
}

TEST(LinkCheck, CancellationEndsAtTheNextIdentityCheck) {
  SimulatedPair pair;
  // Turns true once the first command is on the bus, which places the cancellation between the
  // dock's request and its reply.
  pair.cancelWhen = [&pair] { return !pair.bus->commandsWritten().empty(); };
  const Json report = OstrelCollectLinkCheck(*pair.environment());
  EXPECT_EQ(report["failure"], "cancelled");
  EXPECT_EQ(pair.bus->commandsWritten(), (std::vector<std::uint32_t>{0x48}));
  ASSERT_EQ(report["devices"].size(), 1u);
  // Only the OUT entry is there: the request had gone out, and the run stopped before recording an
  // IN entry for it.
  EXPECT_EQ(report["devices"][0]["transcript"].size(), 1u);
}

// A file that cannot be opened yields an empty string, which the strict JSON parser then rejects.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LinkCheck, WritesThePrivateReportAndTheSummary) {
  TemporaryFolder folder;
  // The mode is set explicitly because the check refuses a folder that others can enter, as the
  // test with mode 0755 shows.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0700), 0);
  SimulatedPair pair;
  const std::string path = (folder / "link-check.json").string();
  Json summary;
  EXPECT_EQ(OstrelRunLinkCheckWithEnvironment(path, *pair.environment(), summary), 0);
  // Comparing the whole object also rules out extra keys, so no serial or address can get into the
  // summary unnoticed.
  EXPECT_EQ(summary, (Json{{"operation", "read-only-link-check"},
                           {"successful", true},
                           {"privateLogWritten", true},
                           {"establishesReady", false},
                           {"linkComparison", "matched"}}));
  struct stat info {};
  // lstat does not follow links, and the mask 07777 includes the set-id and sticky bits, so the
  // path itself must be a file with exactly mode 0600.
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const std::optional<Json> report =
      parseStrictJSON(readText(path), JSONReadLimits{1 << 20, 64, 100000, true}, nullptr);
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["successful"], true);

  // A second run never replaces the first report.
  SimulatedPair again;
  // The summary still holds the first run's values, so a false privateLogWritten shows that this
  // run replaced them. The empty transcript shows that the occupied path was noticed before the
  // bus was used.
  EXPECT_EQ(OstrelRunLinkCheckWithEnvironment(path, *again.environment(), summary), 1);
  EXPECT_EQ(summary["privateLogWritten"], false);
  EXPECT_TRUE(again.bus->transcript().empty());
}

TEST(LinkCheck, AFailedCheckIsWrittenAndReportedAsFailure) {
  TemporaryFolder folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0700), 0);
  sim::SimBusConfig config;
  // An all-zero own address lets the run begin and then fail at the dock, so there is a partial
  // report to write.
  config.dock.selfAddress = {};
  SimulatedPair pair(config);
  Json summary;
  EXPECT_EQ(OstrelRunLinkCheckWithEnvironment((folder / "r.json").string(), *pair.environment(), summary), 1);
  EXPECT_EQ(summary["successful"], false);
  // A failed check is still worth keeping. The report is written, the return value is 1, and the
  // comparison reads "unknown" because none was reached.
  EXPECT_EQ(summary["privateLogWritten"], true);
  EXPECT_EQ(summary["linkComparison"], "unknown");
}

TEST(LinkCheck, AReportFolderOpenToOthersIsRefusedBeforeAnyTraffic) {
  TemporaryFolder folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  SimulatedPair pair;
  Json summary;
  const std::string path = (folder / "r.json").string();
  EXPECT_EQ(OstrelRunLinkCheckWithEnvironment(path, *pair.environment(), summary), 1);
  EXPECT_FALSE(std::filesystem::exists(path));
  // There is no linkComparison key here, unlike after a failed check, because the check itself
  // never began.
  EXPECT_EQ(summary, (Json{{"operation", "read-only-link-check"},
                           {"successful", false},
                           {"privateLogWritten", false},
                           {"establishesReady", false}}));
  EXPECT_TRUE(pair.bus->transcript().empty());
}

// A named function whose address can be compared later. The C linkage matches what sigaction
// expects.
extern "C" void ignoreSignal(int) {}

TEST(LinkCheck, TheRunnerPrintsItsSummaryAndRestoresTheSignalHandlers) {
  TemporaryFolder folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0700), 0);
  struct sigaction mine {};
  mine.sa_handler = ignoreSignal;
  sigemptyset(&mine.sa_mask);
  struct sigaction savedInterrupt {};
  struct sigaction savedTerminate {};
  // The test process's own handlers are saved here and put back at the end, so later tests are not
  // affected.
  ASSERT_EQ(::sigaction(SIGINT, &mine, &savedInterrupt), 0);
  ASSERT_EQ(::sigaction(SIGTERM, &mine, &savedTerminate), 0);

  // No simulator folder is named, so the run sees the machine's own bus,
  // which has no dock: a failed check, still written and summarised.
  ::unsetenv("OSTREL_SIMULATOR_DIR");
  const std::string path = (folder / "r.json").string();
  ::testing::internal::CaptureStdout();
  // Goes through the real command entry and not the environment variant, since the command is what
  // has to put the signal handlers back.
  const int status = runLinkCheckCommand(LinkCheckArguments{path});
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(printed.back(), '\n');
  // The output has to be exactly one JSON value and a newline; the newline is cut off before the
  // strict parser sees the text.
  const std::optional<Json> summary =
      parseStrictJSON(printed.substr(0, printed.size() - 1), JSONReadLimits{4096, 8, 100, true}, nullptr);
  ASSERT_TRUE(summary) << printed;
  EXPECT_EQ((*summary)["privateLogWritten"], true);
  EXPECT_EQ((*summary)["successful"], false);
  EXPECT_EQ((*summary)["linkComparison"], "unknown");
  EXPECT_TRUE(std::filesystem::is_regular_file(path));

  struct sigaction after {};
  // Passing a null action only reads the current handler. If the command had left its own in
  // place, the address would differ from ignoreSignal.
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, &ignoreSignal);
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, &ignoreSignal);
  ::sigaction(SIGINT, &savedInterrupt, nullptr);
  ::sigaction(SIGTERM, &savedTerminate, nullptr);
}

// ---- dock-address status

TEST(DockAddressStatus, ValidatesTheAddressReply) {
  SimulatedPair pair;
  // The 0x90 frame arrives in the same read as the address, which gives 1 read and 1 other frame.
  // It is counted and does not spoil the result.
  pair.bus->addReplyRule({.role = SimRole::Dock,
                          .command = 0x48,
                          .framesBefore = {protocol::encodeEnvelope(0x90, std::vector<std::uint8_t>{80})}});
  const DiagnosticOutcome outcome = OstrelCheckDockAddress(*pair.host);
  ASSERT_EQ(outcome.status, 0) << outcome.message;
  const Json& report = *outcome.report;
  EXPECT_EQ(report["operation"], "trace-verified-dock-address-health-check");
  EXPECT_EQ(report["otherResponseFrameCount"], 1);
  EXPECT_EQ(report["responseReadCount"], 1);
  EXPECT_EQ(report["dockAddressReplyValidated"], true);
  EXPECT_EQ(pair.bus->commandsWritten(), (std::vector<std::uint32_t>{0x48}));
  EXPECT_EQ(pair.alternateSettings(), (std::vector<std::uint8_t>{1}));
}

// The status tells the stages apart: 2 when the interface is missing, 3 when a transfer fails, and
// 4 when bytes arrived but do not form an acceptable address reply.
TEST(DockAddressStatus, Refusals) {
  struct Case {
    const char* name;
    std::function<void(sim::SimBusConfig&)> configure;
    std::function<void(SimulatedPair&)> script;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"read times out before the reply",
       {},
       [](SimulatedPair& p) {
         p.bus->addTransportFault(
             {.role = SimRole::Dock, .endpoint = 0x81, .kind = sim::SimTransportFaultKind::ReadTimeout});
       },
       3,
       "Dock-address response read failed: "},
      {"all-zero address",
       [](sim::SimBusConfig& c) { c.dock.selfAddress = {}; },
       {},
       4,
       "Dock returned an invalid all-zero address."},
      {"seven-byte address",
       {},
       [](SimulatedPair& p) {
         // A well-formed frame with one byte too many. The address must not be taken from its
         // first six bytes.
         p.bus->addReplyRule({.role = SimRole::Dock, .command = 0x48, .payload = std::vector<std::uint8_t>(7, 1)});
       },
       4,
       "Dock returned address payload length 7; expected exactly 6."},
      {"trailing bytes",
       {},
       [](SimulatedPair& p) {
         // Three raw bytes are fewer than the 8 of an empty envelope. Set ahead of the reply, they
         // keep the data from dividing into whole frames, and the check refuses all of it without
         // searching for the reply inside.
         p.bus->addReplyRule({.role = SimRole::Dock, .command = 0x48, .framesBefore = {{0x90, 0, 0}}});
       },
       4,
       "Dock returned a truncated response envelope."},
      {"short write",
       {},
       [](SimulatedPair& p) {
         p.bus->addTransportFault(
             {.role = SimRole::Dock, .endpoint = 0x01, .kind = sim::SimTransportFaultKind::WriteShort, .bytes = 3});
       },
       3,
       "Dock-address request failed or was short (3 of 8 bytes): "},
      {"no dock", [](sim::SimBusConfig& c) { c.sensorStartsDocked = false; },
       [](SimulatedPair& p) { p.bus->unplugDock(); }, 2,
       "Dock interface 5 was not found. Run ostrelctl inspect first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimBusConfig config;
    if (c.configure) c.configure(config);
    SimulatedPair pair(config);
    if (c.script) c.script(pair);
    const DiagnosticOutcome outcome = OstrelCheckDockAddress(*pair.host);
    EXPECT_EQ(outcome.status, c.status);
    // A refusal carries a message and no report, so callers have to look at the status before they
    // dereference the report.
    EXPECT_FALSE(outcome.report);
    // Only the start is compared, since the transfer failures end with the host's own error text.
    EXPECT_EQ(outcome.message.rfind(c.message, 0), 0u) << outcome.message;
  }
}

}  // namespace
}  // namespace ostrel::receiver
