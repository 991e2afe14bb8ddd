// The link session's rules on the simulated pair: the allow-list, the quiet
// check, the single write, the one awaited reply and the dock's idle flags.

#include <gtest/gtest.h>

#include "protocol/usb_identity.h"
#include "receiver/link/link_session.h"
#include "tests/receiver/link/link_test_support.h"

namespace ostrel::receiver::testing {
namespace {

using sim::SimRole;

// A healthy repair-mode session with both channels open, as the procedure leaves it.
struct OpenSession {
  // Brings a session to the point where exchange() can be called: identity read, then for each
  // device the interface, bulk setting, two pipes, read buffer and stream.
  explicit OpenSession(sim::SimBusConfig config = {}) : bench(std::move(config)) {
    environment = bench.environment();
    session = std::make_unique<LRSession>(*environment, journal);
    session->expected = approvedPair();
    // The snapshot fixes the connection that the guard compares against later, so devices must not
    // move between here and the exchange unless that is what a test is about.
    session->identity = environment->snapshotWithError(nullptr);
    // Channels are found by position, so the dock has to be pushed first, as index 0, and the
    // sensor second, as index 1.
    for (const std::size_t device : {kLinkDockIndex, kLinkSensorIndex}) {
      LRChannel channel;
      channel.interface = environment->openDevice((*session->identity)[device], nullptr);
      // The bulk endpoints belong to this alternate setting, so it has to be selected before the
      // pipes are looked up.
      channel.interface->selectAlternateSetting(protocol::usb::kBulkAlternateSetting, nullptr);
      channel.outPipe = channel.interface->copyPipeWithAddress(protocol::usb::kCommandOutEndpoint, nullptr);
      channel.inPipe = channel.interface->copyPipeWithAddress(protocol::usb::kCommandInEndpoint, nullptr);
      channel.readBuffer = *channel.interface->ioDataWithCapacity(kLinkReadBufferBytes, nullptr);
      channel.stream = std::make_unique<OstrelCommandStream>(kLinkStreamByteBudget, kLinkStreamFrameBudget);
      session->channels.push_back(std::move(channel));
    }
  }
  // Returns copies in journal order, so front is the earliest record of that event and back the
  // latest.
  std::vector<Json> eventsOf(const char* event) const {
    std::vector<Json> found;
    for (const Json& record : journal.records) {
      if (record["event"] == event) found.push_back(record);
    }
    return found;
  }

  // Order matters. The environment is made from the bench, and the session from the environment
  // and the journal. Members are destroyed in reverse, so the session goes before what it was
  // built on.
  LinkBench bench;
  std::unique_ptr<OstrelLinkCheckEnvironment> environment;
  MemoryJournal journal;
  std::unique_ptr<LRSession> session;
};

TEST(LinkSessionTest, CommandsOutsideTheAllowListNeverReachTheWireOrTheJournal) {
  struct Case {
    std::uint32_t command;
    std::vector<std::uint8_t> payload;
    std::size_t device;
  };
  // A command is allowed only with the right device and payload together. 0x49 is for the sensor
  // alone, 0x3F and 0x64 for the dock alone, 0x47 takes no payload, 0x67 takes exactly six bytes,
  // and 0x70 takes 0x01 and not 0x00. Device 2 does not exist.
  const std::vector<Case> cases = {
      {0x49, {}, 0},
      {0x3F, {}, 1},
      {0x64, {}, 1},
      {0x47, {0x00}, 0},
      {0x67, {1, 2, 3, 4, 5}, 0},
      {0x67, {1, 2, 3, 4, 5, 6, 7}, 1},
      {0x70, {0x00}, 0},
      {0x48, {}, 2},
      {0x4D, {}, 1},
      {0x2A, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A failure ends a session for good, so each case starts a new one.
    OpenSession open;
    EXPECT_FALSE(open.session->exchange(c.command, c.payload, c.device));
    EXPECT_EQ(open.session->failure(), "command_not_allowlisted");
    // Even the quiet reads are journalled, so no records means that the list is checked before any
    // device is touched.
    EXPECT_TRUE(open.journal.records.empty());
    EXPECT_TRUE(open.bench.wire().empty());
  }
}

TEST(LinkSessionTest, AllowedReadsReturnTheValidatedReplyAfterJournallingEachStep) {
  OpenSession open;
  const auto own = open.session->exchange(0x48, {}, kLinkDockIndex);
  ASSERT_TRUE(own) << open.session->failure().value_or("");
  EXPECT_EQ(*own, (std::vector<std::uint8_t>{0x0a, 0x0a, 0xf0, 0x05, 0x00, 0x01}));
  std::vector<std::string> sequence;
  for (const Json& record : open.journal.records) {
    sequence.push_back(record["event"].get<std::string>() +
                       (record.contains("direction") ? ":" + record["direction"].get<std::string>() : std::string()));
    EXPECT_EQ(record["sensorSerial"], "S0000001");
  }
  // Four fixed steps, at least one IN read and the final validation.
  ASSERT_GE(sequence.size(), 6u);
  // Both devices are read for quiet, although the command is for the dock only. The intention
  // comes before the write, so an interruption between them still shows what was about to be sent.
  EXPECT_EQ(std::vector<std::string>(sequence.begin(), sequence.begin() + 4),
            (std::vector<std::string>{"io:IN-quiet", "io:IN-quiet", "command_intention", "io:OUT"}));
  EXPECT_EQ(sequence.back(), "command_validated");
  const Json intention = open.eventsOf("command_intention")[0];
  // The header alone: command 0x48 with the low byte first, then a length of zero.
  EXPECT_EQ(intention["bytesHex"], "4800000000000000");
  EXPECT_EQ(intention["mutating"], false);
  EXPECT_EQ(intention["uncertainIfInterrupted"], false);
  EXPECT_EQ(open.eventsOf("command_validated")[0]["payloadHex"], "0a0af0050001");
}

TEST(LinkSessionTest, AByteDuringTheQuietReadStopsTheCommandAndIsJournalled) {
  // Stray data from the sensor blocks a dock command too, since either device could be in an
  // unexpected state.
  for (const SimRole role : {SimRole::Dock, SimRole::Sensor}) {
    OpenSession open;
    open.bench.bus->injectCommandFrame(role, 0x80, {});
    EXPECT_FALSE(open.session->exchange(0x48, {}, kLinkDockIndex));
    EXPECT_EQ(open.session->failure(), "nonquiescent_or_failed_command_endpoint");
    EXPECT_TRUE(open.bench.wire().empty());
    const std::vector<Json> quiet = open.eventsOf("io");
    ASSERT_FALSE(quiet.empty());
    EXPECT_EQ(quiet.back()["direction"], "IN-quiet");
    // The stray bytes are kept in full, a bare 0x80 header, so the journal shows what broke the
    // silence.
    EXPECT_EQ(quiet.back()["bytesHex"], "8000000000000000");
    EXPECT_EQ(quiet.back()["deviceIndex"], role == SimRole::Dock ? 0 : 1);
  }
}

TEST(LinkSessionTest, RepliesThatAreNotTheOneAwaitedAnswerEndTheSession) {
  struct Case {
    const char* name;
    sim::SimReplyRule rule;
    const char* failure;
  };
  sim::SimReplyRule withStatus{.role = SimRole::Dock, .command = 0x48};
  // A status frame with a 4-byte payload, sent ahead of a correct reply. The correct reply does
  // not rescue the exchange.
  withStatus.framesBefore = {{0xB0, 0, 0, 0, 4, 0, 0, 0, 0x04, 0x00, 0x00, 0x00}};
  sim::SimReplyRule withheld{.role = SimRole::Dock, .command = 0x48, .withhold = true};
  sim::SimReplyRule shortReply{.role = SimRole::Dock, .command = 0x48};
  shortReply.payload = std::vector<std::uint8_t>{1, 2, 3};
  sim::SimReplyRule wrongCommand{.role = SimRole::Dock, .command = 0x48};
  // The answer itself is well formed but carries the number of a different command.
  wrongCommand.replyCommand = 0x47;
  const std::vector<Case> cases = {
      {"status frame with the reply", withStatus, "unexpected_async_or_ambiguous_reply"},
      {"no reply", withheld, "reply_incomplete_no_retry"},
      // The stream itself refuses a reply whose length differs from the registered one.
      {"reply of the wrong length", shortReply, "malformed_response"},
      {"reply to another command", wrongCommand, "unexpected_async_or_ambiguous_reply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenSession open;
    open.bench.bus->addReplyRule(c.rule);
    EXPECT_FALSE(open.session->exchange(0x48, {}, kLinkDockIndex));
    EXPECT_EQ(open.session->failure(), c.failure);
    // The command went out once, so neither silence nor a bad answer leads to a second write.
    EXPECT_EQ(open.bench.wire().size(), 1u);
    EXPECT_TRUE(open.eventsOf("command_validated").empty());
    // Nothing more goes out once the session has failed.
    EXPECT_FALSE(open.session->exchange(0x47, {}, kLinkDockIndex));
    EXPECT_EQ(open.bench.wire().size(), 1u);
  }
}

TEST(LinkSessionTest, ALateDuplicateReplyStopsTheNextCommandBeforeItIsWritten) {
  OpenSession open;
  // The extra copy stays unread after the first exchange has its answer. The quiet check of the
  // next exchange finds it, so it cannot be mistaken for the answer to 0x47.
  open.bench.bus->addReplyRule(sim::SimReplyRule{.role = SimRole::Dock, .command = 0x48, .duplicates = 1});
  ASSERT_TRUE(open.session->exchange(0x48, {}, kLinkDockIndex));
  EXPECT_FALSE(open.session->exchange(0x47, {}, kLinkDockIndex));
  EXPECT_EQ(open.session->failure(), "nonquiescent_or_failed_command_endpoint");
  EXPECT_EQ(open.bench.wire().size(), 1u);
}

TEST(LinkSessionTest, NoReplyMeansFifteenReadsThenStop) {
  OpenSession open;
  open.bench.bus->addReplyRule(sim::SimReplyRule{.role = SimRole::Dock, .command = 0x48, .withhold = true});
  EXPECT_FALSE(open.session->exchange(0x48, {}, kLinkDockIndex));
  std::size_t reads = 0;
  // Quiet reads are journalled as IN-quiet and do not match, so only the wait for the reply is
  // counted.
  for (const Json& record : open.eventsOf("io")) reads += record["direction"] == "IN" ? 1 : 0;
  EXPECT_EQ(reads, 15u);
}

TEST(LinkSessionTest, AShortWriteIsNeverRetriedAndCountsAsAnAttemptedMutation) {
  OpenSession open;
  // 0x50 has no payload, so its frame is the 8-byte header, and 7 bytes leave it one short.
  open.bench.bus->addTransportFault(sim::SimTransportFault{
      .role = SimRole::Dock, .endpoint = 0x01, .kind = sim::SimTransportFaultKind::WriteShort, .bytes = 7});
  EXPECT_FALSE(open.session->exchange(0x50, {}, kLinkDockIndex));
  EXPECT_EQ(open.session->failure(), "ambiguous_or_failed_write_no_retry");
  // The device may have acted on what it received, so the attempt counts although the write
  // failed.
  EXPECT_TRUE(open.session->mutationAttempted);
  EXPECT_EQ(open.bench.writesOf(0x50).size(), 1u);
  EXPECT_EQ(open.eventsOf("io").back()["reportedBytes"], 7);
}

TEST(LinkSessionTest, AcknowledgementsOfMutatingCommands) {
  struct Case {
    std::uint32_t command;
    std::vector<std::uint8_t> payload;
    std::uint8_t reply;
    bool accepted;
  };
  // 0x64 is acknowledged by 0x15, the others by 0x05. Swapping the two values is refused in both
  // directions, so a nonzero answer is not enough.
  const std::vector<Case> cases = {
      {0x64, {}, 0x15, true},  {0x64, {}, 0x05, false},    {0x50, {}, 0x05, true},
      {0x50, {}, 0x15, false}, {0x70, {0x01}, 0x05, true}, {0x67, {1, 2, 3, 4, 5, 6}, 0x00, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    OpenSession open;
    sim::SimReplyRule rule{.role = SimRole::Dock, .command = c.command};
    rule.payload = std::vector<std::uint8_t>{c.reply};
    open.bench.bus->addReplyRule(rule);
    EXPECT_EQ(open.session->exchange(c.command, c.payload, kLinkDockIndex).has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(open.session->failure(), "mutation_reply_not_expected_no_retry");
    }
    // Set even when the answer is refused: the command has been sent by then, and the result must
    // admit a possible change.
    EXPECT_TRUE(open.session->mutationAttempted);
  }
}

TEST(LinkSessionTest, DockIdleFlags) {
  struct Case {
    std::vector<std::uint8_t> flags;
    bool acceptAllZero;
    bool idle;
  };
  // Idle means four bytes with the first exactly 0x20, the second 0x00 or 0x20, and the last zero.
  // 0x22 fails because of its extra bit. All zeros pass only when the caller allows them, and that
  // permission does not excuse a three-byte answer.
  const std::vector<Case> cases = {
      {{0x20, 0x00, 0x00, 0x00}, false, true},  {{0x20, 0x20, 0x00, 0x00}, false, true},
      {{0x20, 0x01, 0x00, 0x00}, false, false}, {{0x22, 0x00, 0x00, 0x00}, false, false},
      {{0x20, 0x00, 0x00, 0x01}, false, false}, {{0x00, 0x00, 0x00, 0x00}, false, false},
      {{0x00, 0x00, 0x00, 0x00}, true, true},   {{0x20, 0x00, 0x00}, true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(linkDockFlagsAreIdle(c.flags, c.acceptAllZero), c.idle);
}

TEST(LinkSessionTest, TheGuardSeesAnUndockedSensorAndCancellation) {
  {
    OpenSession open;
    open.bench.bus->liftSensor();
    EXPECT_FALSE(open.session->exchange(0x48, {}, kLinkDockIndex));
    EXPECT_EQ(open.session->failure(), "identity_changed_or_undocked");
  }
  {
    // Re-seated with the same serials: new registry identifiers, a different connection.
    OpenSession open;
    open.bench.bus->liftSensor();
    open.bench.bus->dockSensor();
    EXPECT_FALSE(open.session->exchange(0x48, {}, kLinkDockIndex));
    // Matching serials are not enough: the guard compares the connection too, and treats a
    // re-seated sensor like a missing one.
    EXPECT_EQ(open.session->failure(), "identity_changed_or_undocked");
  }
  {
    OpenSession open;
    open.bench.cancelled = true;
    EXPECT_FALSE(open.session->exchange(0x48, {}, kLinkDockIndex));
    EXPECT_EQ(open.session->failure(), "cancelled");
    EXPECT_TRUE(open.bench.wire().empty());
  }
}

TEST(LinkSessionTest, ExposureStatusWhileWaitingIsObservedAndNothingMoreIsSent) {
  OpenSession open;
  sim::SimReplyRule rule{.role = SimRole::Dock, .command = 0x48, .withhold = true};
  open.bench.bus->addReplyRule(rule);
  // The delay places the frame after the write, during the wait for the withheld reply. Sent
  // earlier, it would be caught by the quiet check and the command would never go out.
  open.bench.bus->after(0.05, [](sim::SimulatedBus& bus) { bus.sendStatus(0x0001, 0, 0xB1); });
  EXPECT_FALSE(open.session->exchange(0x48, {}, kLinkDockIndex));
  // The status frame is not the awaited reply.
  EXPECT_EQ(open.session->failure(), "unexpected_async_or_ambiguous_reply");
  // The failure is kept, so a later command that would be allowed on its own is refused without a
  // write.
  EXPECT_FALSE(open.session->exchange(0x47, {}, kLinkDockIndex));
  EXPECT_EQ(open.bench.wire().size(), 1u);
}

}  // namespace
}  // namespace ostrel::receiver::testing
