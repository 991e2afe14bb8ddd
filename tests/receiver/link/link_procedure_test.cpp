// The link procedure against the simulated pair: each peer state with the
// exact commands that reached the wire, the result it gives, and a journal
// that refuses each record in turn.

#include <gtest/gtest.h>

#include <functional>

#include "receiver/link/link_procedure.h"
#include "receiver/link/link_session.h"
#include "tests/receiver/link/link_test_support.h"

namespace ostrel::receiver::testing {
namespace {

using sim::SimRole;
using Wire = std::vector<std::pair<SimRole, std::uint32_t>>;

// D and S pair a command with the device it is sent to. A Wire is an ordered list of such pairs,
// so comparing two of them checks both the order and the addressee.
std::pair<SimRole, std::uint32_t> D(std::uint32_t command) { return {SimRole::Dock, command}; }
std::pair<SimRole, std::uint32_t> S(std::uint32_t command) { return {SimRole::Sensor, command}; }

// Reads only: nothing here changes a device. 0x48 returns a device's own address and 0x47 the peer
// address it holds, which together decide whether pairing is needed.
const Wire kReadState = {S(0x49), D(0x48), D(0x47), S(0x48), S(0x47)};
// 0x64 goes to the dock alone, while 0x70, 0x67 and 0x50 each go to the dock first and then to the
// sensor. Apart from 0x3F these commands change device state, so a stop partway can leave the pair
// half configured.
const Wire kPairing = {D(0x64), D(0x3F), D(0x70), S(0x70), D(0x67), S(0x67), D(0x50), S(0x50)};
// Repeats the address reads after pairing, this time finishing the dock before turning to the
// sensor.
const Wire kReadBack = {D(0x48), D(0x47), S(0x48), S(0x47), D(0x3F)};

Wire join(std::initializer_list<Wire> parts) {
  Wire all;
  for (const Wire& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Clears the peer on the dock only and leaves the sensor's as configured by default. Among the
// peer states tested here, this is the one from which pairing goes ahead.
sim::SimBusConfig dockWithoutPeer() {
  sim::SimBusConfig config;
  config.dock.peerAddress = {};
  return config;
}

sim::SimReplyRule reply(SimRole role, std::uint32_t command, std::vector<std::uint8_t> payload, unsigned count = 1) {
  sim::SimReplyRule rule;
  rule.role = role;
  rule.command = command;
  rule.count = count;
  rule.payload = std::move(payload);
  return rule;
}

// One row of the table: the starting state of the pair, what the bus is told to do wrong, and what
// must come out. The failure text "none" stands for success, and the test derives the other
// success fields from it.
struct Scenario {
  const char* name;
  bool initialization;
  sim::SimBusConfig config;
  // Runs on the bus before the procedure starts, so its rules and faults are in place for the
  // first exchange.
  std::function<void(sim::SimulatedBus&)> script;
  Wire wire;
  const char* failure;
  bool alreadyMatched;
  bool mutationsAttempted;
  const char* dockPeerReadback;  // initialization only
};

std::vector<Scenario> scenarios() {
  sim::SimBusConfig bothZero;
  bothZero.dock.peerAddress = {};
  bothZero.sensor.peerAddress = {};
  sim::SimBusConfig sensorZero;
  sensorZero.sensor.peerAddress = {};
  const auto none = [](sim::SimulatedBus&) {};
  const auto dockReadsZero = [](sim::SimulatedBus& bus) {
    // Two uses cover both dock reads of 0x47, the one before pairing and the one after. The dock
    // therefore still reports a zero peer although it acknowledged every pairing command.
    bus.addReplyRule(reply(SimRole::Dock, 0x47, std::vector<std::uint8_t>(6, 0), 2));
  };
  const auto wrongForgetAcknowledgement = [](sim::SimulatedBus& bus) {
    // 0x64 must be answered with 0x15. The 0x05 given here is what 0x50 and 0x70 expect.
    bus.addReplyRule(reply(SimRole::Dock, 0x64, {0x05}));
  };
  const auto refusesBulkSetting = [](SimRole role) {
    // The role is captured by value because the returned function is stored in the table and runs
    // after this call has ended.
    return [role](sim::SimulatedBus& bus) {
      bus.addTransportFault({.role = role,
                             .endpoint = sim::kControlEndpoint,
                             .kind = sim::SimTransportFaultKind::AlternateSettingRefused});
    };
  };
  // 5 reads, 1 dock check, 8 pairing steps and 5 read-back steps: 19 commands for a complete
  // pairing.
  const Wire full = join({kReadState, {D(0x3F)}, kPairing, kReadBack});
  // Most states appear once for initialization and once for repair, as the two can judge the same
  // bus differently. A dock that reads zero after acknowledging is accepted by initialization,
  // which notes it in dockPeerReadback, but it ends a repair with a read-back mismatch before the
  // sensor is read again.
  return {
      {"already matched", true, {}, none, join({kReadState, {D(0x3F)}}), "none", true, false, "matched"},
      {"already matched, repair", false, {}, none, join({kReadState, {D(0x3F)}}), "none", true, false, nullptr},
      {"repairable", true, dockWithoutPeer(), none, full, "none", false, true, "matched"},
      {"repairable, repair", false, dockWithoutPeer(), none, full, "none", false, true, nullptr},
      {"both peers zero", true, bothZero, none, kReadState, "peer_state_differs_from_approved_repair", false, false,
       "not_checked"},
      {"sensor peer zero", true, sensorZero, none, kReadState, "peer_state_differs_from_approved_repair", false, false,
       "not_checked"},
      {"dock peer zero after acknowledgement", true, dockWithoutPeer(), dockReadsZero, full, "none", false, true,
       "zero_after_acknowledgments"},
      {"dock peer zero after acknowledgement, repair", false, dockWithoutPeer(), dockReadsZero,
       join({kReadState, {D(0x3F)}, kPairing, {D(0x48), D(0x47)}}), "final_peer_readback_mismatch", false, true,
       nullptr},
      // Both channels open before any exchange: a refused setting sends nothing.
      {"dock refuses the bulk setting",
       true,
       {},
       refusesBulkSetting(SimRole::Dock),
       {},
       "alternate_setting_failed",
       false,
       false,
       "not_checked"},
      {"sensor refuses the bulk setting, repair",
       false,
       {},
       refusesBulkSetting(SimRole::Sensor),
       {},
       "alternate_setting_failed",
       false,
       false,
       nullptr},
      {"wrong acknowledgement", true, dockWithoutPeer(), wrongForgetAcknowledgement,
       join({kReadState, {D(0x3F), D(0x64)}}), "mutation_reply_not_expected_no_retry", false, true, "not_checked"},
  };
}

TEST(LinkProcedureTest, EachPeerStateSendsExactlyItsCommandsAndReportsItsResult) {
  for (Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    LinkBench bench(scenario.config);
    scenario.script(*bench.bus);
    auto environment = bench.environment();
    MemoryJournal journal;
    // Initialization is approved for the devices now on the bus, repair only for one fixed pair.
    const Json identity = scenario.initialization ? initializationIdentity(*bench.bus) : approvedPair();
    const Json result = runLinkProcedure(*environment, identity, journal, scenario.initialization);

    EXPECT_EQ(bench.wire(), scenario.wire);
    EXPECT_TRUE(bench.bus->violations().empty());
    const bool success = std::string(scenario.failure) == "none";
    EXPECT_EQ(result["failure"], scenario.failure);
    EXPECT_EQ(result["successful"], success);
    EXPECT_EQ(result["alreadyMatched"], scenario.alreadyMatched);
    EXPECT_EQ(result["mutationsAttempted"], scenario.mutationsAttempted);
    // Pairing may be partial only when a changing command was tried and the run then failed. The
    // wrong acknowledgement row gives true, while a refused bulk setting gives false because
    // nothing was sent.
    EXPECT_EQ(result["partialPairingPossible"], scenario.mutationsAttempted && !success);
    EXPECT_EQ(result["establishesReady"], false);
    if (scenario.initialization) {
      EXPECT_EQ(result["operation"], "docked-link-initialization");
      EXPECT_EQ(result["initializationAccepted"], success);
      EXPECT_EQ(result["dockPeerReadback"], scenario.dockPeerReadback);
      // False for a pair that already matched: the run succeeds, but there was no pairing command
      // to acknowledge.
      EXPECT_EQ(result["pairingCommandsAcknowledged"], success && !scenario.alreadyMatched);
      EXPECT_EQ(result["sensorPeerReadbackVerified"], success);
    } else {
      EXPECT_EQ(result["operation"], "controlled-link-repair");
      // A repair result leaves this key out altogether instead of giving it a null value.
      EXPECT_FALSE(result.contains("dockPeerReadback"));
    }
    ASSERT_FALSE(journal.records.empty());
    // The last record holds the very result the caller receives, so the journal and the return
    // value cannot disagree.
    EXPECT_EQ(journal.records.back()["result"], result);
  }
}

TEST(LinkProcedureTest, PairingGivesEachDeviceTheOtherOnesAddress) {
  LinkBench bench(dockWithoutPeer());
  auto environment = bench.environment();
  MemoryJournal journal;
  ASSERT_EQ(runLinkProcedure(*environment, approvedPair(), journal, false)["successful"], true);
  const std::vector<std::vector<std::uint8_t>> setPeer = bench.writesOf(0x67);
  ASSERT_EQ(setPeer.size(), 2u);
  // A frame is an 8-byte header, the command and then the payload length, both with the low byte
  // first, followed by the payload. Here 0x67 carries 6 bytes. The dock is written first and
  // receives the address ending in 06 00 01, the sensor's; the sensor receives the dock's, ending
  // in 05 00 01.
  EXPECT_EQ(setPeer[0], (std::vector<std::uint8_t>{0x67, 0, 0, 0, 6, 0, 0, 0, 0x0a, 0x0a, 0xf0, 0x06, 0x00, 0x01}));
  EXPECT_EQ(setPeer[1], (std::vector<std::uint8_t>{0x67, 0, 0, 0, 6, 0, 0, 0, 0x0a, 0x0a, 0xf0, 0x05, 0x00, 0x01}));
  EXPECT_EQ(bench.writesOf(0x70)[0], (std::vector<std::uint8_t>{0x70, 0, 0, 0, 1, 0, 0, 0, 0x01}));
}

TEST(LinkProcedureTest, IdentityApprovalAndTheConnectionPin) {
  LinkBench bench;
  Json equalIdentifiers = initializationIdentity(*bench.bus);
  // Two different devices cannot share one registry identifier.
  equalIdentifiers["sensorRegistryEntryID"] = equalIdentifiers["dockRegistryEntryID"];
  Json eighthEntry = initializationIdentity(*bench.bus);
  eighthEntry["extra"] = 1;
  Json booleanIdentifier = initializationIdentity(*bench.bus);
  // A JSON true must not pass as the number 1.
  booleanIdentifier["dockRegistryEntryID"] = true;
  Json otherSerial = approvedPair();
  otherSerial["sensorSerial"] = "S0000002";
  for (const Json& identity : {equalIdentifiers, eighthEntry, booleanIdentifier}) {
    auto environment = bench.environment();
    MemoryJournal journal;
    const Json result = runLinkProcedure(*environment, identity, journal, true);
    EXPECT_EQ(result["failure"], "approval_identity_not_exact");
    // A malformed identity is turned away before the start record, so the finish record stands
    // alone.
    ASSERT_EQ(journal.records.size(), 1u);
    EXPECT_EQ(journal.records[0]["event"], "link_initialization_finished");
  }
  {
    auto environment = bench.environment();
    MemoryJournal journal;
    // Repair compares against the fixed pair, so one changed serial is enough for a refusal.
    EXPECT_EQ(runLinkProcedure(*environment, otherSerial, journal, false)["failure"], "approval_identity_not_exact");
  }
  // The studio saw the sensor before it was re-seated: its device identifier is stale.
  const Json seenByStudio = initializationIdentity(*bench.bus);
  // Lifting and docking again gives the sensor a new registry identifier under the same serial.
  // The identity is still well formed, so the failure differs from the one above.
  bench.bus->liftSensor();
  bench.bus->dockSensor();
  auto environment = bench.environment();
  MemoryJournal journal;
  EXPECT_EQ(runLinkProcedure(*environment, seenByStudio, journal, true)["failure"],
            "approved_connection_epoch_changed");
  // The bench is shared by every run in this test, so an empty wire covers the earlier refusals as
  // well.
  EXPECT_TRUE(bench.wire().empty());
}

TEST(LinkProcedureTest, CancellationDuringPairingStopsAtTheNextGuardAndIsJournalledAfterTheFinish) {
  LinkBench bench(dockWithoutPeer());
  auto environment = bench.environment();
  // Cancel once the dock's pair-mode command has been written.
  struct CancellingJournal final : OstrelLinkRepairJournal {
    MemoryJournal inner;
    bool* cancelled = nullptr;
    bool appendRecord(const Json& record) override {
      // The defaults passed to value() let records without these keys go by. The flag is raised
      // when the write is journalled, and the record is still passed on, so the run ends as
      // cancelled and not as lost evidence.
      if (record.value("event", "") == "io" && record.value("direction", "") == "OUT" &&
          record.value("command", 0u) == 0x70u) {
        *cancelled = true;
      }
      return inner.appendRecord(record);
    }
  } journal;
  // Must be set before the run, since appendRecord writes through this pointer.
  journal.cancelled = &bench.cancelled;
  const Json result = runLinkProcedure(*environment, initializationIdentity(*bench.bus), journal, true);
  EXPECT_EQ(result["failure"], "cancelled");
  EXPECT_EQ(result["partialPairingPossible"], true);
  // The dock has its 0x70 but the sensor never gets one, which is why pairing may be partial.
  EXPECT_EQ(bench.wire(), join({kReadState, {D(0x3F), D(0x64), D(0x3F), D(0x70)}}));
  const std::vector<Json>& records = journal.inner.records;
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[records.size() - 2]["event"], "link_initialization_finished");
  EXPECT_EQ(records[records.size() - 2]["result"]["failure"], "cancelled");
  EXPECT_EQ(records.back()["event"], "link_initialization_cancelled");
  EXPECT_EQ(records.back()["result"], result);
}

// A refused record stops every later record and write: nothing reaches the
// wire that was not announced by an accepted intention, and the result says
// the evidence was lost.
TEST(LinkProcedureTest, AJournalThatRefusesRecordKStopsEverythingAfterIt) {
  // Counted from a complete run, so the loop below refuses each record of a successful pairing
  // once.
  std::size_t total = 0;
  {
    LinkBench bench(dockWithoutPeer());
    auto environment = bench.environment();
    MemoryJournal journal;
    ASSERT_EQ(runLinkProcedure(*environment, initializationIdentity(*bench.bus), journal, true)["successful"], true);
    total = journal.records.size();
  }
  for (std::size_t k = 0; k < total; ++k) {
    SCOPED_TRACE(k);
    LinkBench bench(dockWithoutPeer());
    auto environment = bench.environment();
    // Accepts k records and refuses the next. With k = 0 even the first record is refused, and
    // nothing may reach the wire.
    MemoryJournal journal(k);
    const Json result = runLinkProcedure(*environment, initializationIdentity(*bench.bus), journal, true);
    EXPECT_EQ(result["failure"], "evidence_persistence_failed");
    EXPECT_EQ(result["successful"], false);
    EXPECT_EQ(result["initializationAccepted"], false);
    EXPECT_EQ(result["partialPairingPossible"], result["mutationsAttempted"]);
    EXPECT_EQ(journal.records.size(), k);
    // The refused record is the last one offered: the procedure does not try to journal its own
    // failure.
    EXPECT_EQ(journal.offered, k + 1);
    std::size_t intentions = 0;
    for (const Json& record : journal.records) intentions += record["event"] == "command_intention" ? 1 : 0;
    // Equality holds wherever the refusal falls. A refused intention means no write, and a refused
    // record of a finished write still leaves its intention in the journal.
    EXPECT_EQ(bench.wire().size(), intentions);
  }
}

}  // namespace
}  // namespace ostrel::receiver::testing
