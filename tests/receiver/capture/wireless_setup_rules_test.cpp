/*
 * Checks the decision rules that say when a capture run may start wireless set-up and what proves
 * the connection. The rules work on plain structs of facts, so no stream or device is needed. Most
 * tests start from a state that passes and then spoil one condition at a time, so a failing row
 * points at the one condition the rule ignored. The probe test instead moves a single struct
 * forward through the sequence, so its statements depend on their order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "protocol/device_protocol.h"
#include "receiver/capture/capture_context.h"
#include "receiver/capture/wireless_setup_rules.h"

namespace ostrel {
namespace {

// Not zero, because generation 0 stands for no request, and with room on both sides for the
// neighbours 6 and 8 used below.
constexpr std::uint64_t kFlagsGeneration = 7;

// Puts the flags in the first of four payload bytes. The two generations are set separately
// because a frame can answer one request and yet have begun before or after another was issued.
OstrelCommandFrame flagsReply(std::uint8_t flags, std::uint64_t requestGeneration, std::uint64_t startedGeneration) {
  OstrelCommandFrame frame;
  frame.command = protocol::command::kDockFlags;
  frame.payload = {flags, 0, 0, 0};
  frame.requestGeneration = requestGeneration;
  frame.startedGeneration = startedGeneration;
  return frame;
}

TEST(WirelessSetupRules, OnlyTheMatchingConnectedFlagsReplyCounts) {
  using protocol::dock_flag::kConnected;
  using protocol::dock_flag::kScanning;
  OstrelCommandFrame wrongCommand = flagsReply(kConnected, kFlagsGeneration, kFlagsGeneration);
  wrongCommand.command = protocol::command::kStatusRequest;
  OstrelCommandFrame shortPayload = flagsReply(kConnected, kFlagsGeneration, kFlagsGeneration);
  // Leaves three bytes with the connected flag still in the first, so only the length can cause
  // the refusal.
  shortPayload.payload.pop_back();
  struct Case {
    const char* name;
    std::optional<OstrelCommandFrame> frame;
    std::uint64_t generation;
    bool expected;
  };
  // The request generation has to match exactly, while the started generation may be equal or
  // later: with request 7, a start at 8 passes and a start at 6 fails. In the "no request" row all
  // generations are 0 and so agree, yet the reply is still refused.
  const Case cases[] = {
      {"connected reply to the request", flagsReply(kConnected, kFlagsGeneration, kFlagsGeneration), kFlagsGeneration,
       true},
      {"connected reply started later", flagsReply(kConnected, kFlagsGeneration, kFlagsGeneration + 1),
       kFlagsGeneration, true},
      {"connected while still scanning", flagsReply(kConnected | kScanning, kFlagsGeneration, kFlagsGeneration),
       kFlagsGeneration, false},
      {"only scanning", flagsReply(kScanning, kFlagsGeneration, kFlagsGeneration), kFlagsGeneration, false},
      {"reply to another request", flagsReply(kConnected, kFlagsGeneration - 1, kFlagsGeneration), kFlagsGeneration,
       false},
      {"started before the request", flagsReply(kConnected, kFlagsGeneration, kFlagsGeneration - 1), kFlagsGeneration,
       false},
      {"no request", flagsReply(kConnected, 0, 0), 0, false},
      {"another command", wrongCommand, kFlagsGeneration, false},
      {"short payload", shortPayload, kFlagsGeneration, false},
      {"no frame", std::nullopt, kFlagsGeneration, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isConnectedFlagsReply(c.frame, c.generation), c.expected) << c.name;

  // The payload has to be exactly the one accepted byte; a correct first byte with anything after
  // it does not count.
  EXPECT_TRUE(isAcceptedByteReply({protocol::reply::kAccepted}));
  EXPECT_FALSE(isAcceptedByteReply({}));
  EXPECT_FALSE(isAcceptedByteReply({protocol::reply::kAccepted, 0}));
}

// Sets only the facts that must differ from their defaults. The rows below that raise a flag or a
// count rely on the untouched fields starting out false or zero.
WirelessSetupRunFacts readyRun() {
  WirelessSetupRunFacts f;
  f.identityEpochValid = true;
  f.captureIndex = 1;
  f.initialPreflightComplete = true;
  f.readerInstalled = true;
  f.acknowledged = true;
  f.readerPresent = true;
  return f;
}

// Each row breaks one condition of a run that is ready for wireless set-up.
TEST(WirelessSetupRules, EveryRunConditionBlocksTheSetUp) {
  using Breaker = std::function<void(WirelessSetupRunFacts&)>;
  struct Case {
    const char* name;
    Breaker breaker;
  };
  const Case cases[] = {
      {"identity epoch invalid", [](auto& f) { f.identityEpochValid = false; }},
      {"cancelled", [](auto& f) { f.cancelled = true; }},
      {"idle redock requested", [](auto& f) { f.idleRedockRequested = true; }},
      {"stream failed", [](auto& f) { f.streamFailed = true; }},
      {"reception only", [](auto& f) { f.receptionOnly = true; }},
      {"command bytes pending", [](auto& f) { f.pendingCommandBytes = 1; }},
      {"a later cycle", [](auto& f) { f.captureIndex = 2; }},
      {"preflight not complete", [](auto& f) { f.initialPreflightComplete = false; }},
      {"reader not installed", [](auto& f) { f.readerInstalled = false; }},
      {"not acknowledged", [](auto& f) { f.acknowledged = false; }},
      {"docked", [](auto& f) { f.docked = true; }},
      {"ready already granted", [](auto& f) { f.readyGranted = true; }},
      {"run failed", [](auto& f) { f.runFailed = true; }},
      {"exposure evidence", [](auto& f) { f.exposureEvidence = true; }},
      {"no reader", [](auto& f) { f.readerPresent = false; }},
      {"reader failed", [](auto& f) { f.readerFailed = true; }},
      {"image bytes arrived", [](auto& f) { f.imageStreamBytes = 1; }},
  };
  // Without this check every row below could pass for the wrong reason, since a baseline that is
  // already refused also yields false.
  EXPECT_TRUE(wirelessSetupRunReady(readyRun()));
  for (const Case& c : cases) {
    // A fresh copy for each row keeps the broken conditions from adding up.
    WirelessSetupRunFacts facts = readyRun();
    c.breaker(facts);
    EXPECT_FALSE(wirelessSetupRunReady(facts)) << c.name;
  }
}

// The first cycle's sequence: docked at arming, lifted, scan, flags request,
// connection notification, priority status probe.
TEST(WirelessSetupRules, TheProbeFollowsScanFlagsAndNotificationInOrder) {
  OstrelInitialStatusProbe probe;
  probe.initiallyDocked = true;
  // This generation is compared with the number passed to initialScanDue: 3 means nothing was sent
  // since the preflight, 4 means something was.
  probe.initialPreflightGeneration = 3;
  EXPECT_FALSE(initialWirelessSetupPermitted(probe, true)) << "not lifted yet";
  probe.observedInitialUndock = true;
  EXPECT_TRUE(initialWirelessSetupPermitted(probe, true));
  EXPECT_FALSE(initialWirelessSetupPermitted(probe, false));

  EXPECT_TRUE(initialScanDue(probe, true, 3, true));
  EXPECT_FALSE(initialScanDue(probe, true, 4, true)) << "a command went out since the preflight";
  EXPECT_FALSE(initialScanDue(probe, true, 3, false));
  probe.initialScanAttempted = true;
  EXPECT_FALSE(initialScanDue(probe, true, 3, true)) << "the scan is sent once";

  // Generations now run in sequence: scan 4 was accepted as 4, and the flags request came after it
  // as 5. The notification has to carry the flags generation, 5, before the probe is allowed.
  probe.scanGeneration = 4;
  probe.acceptedScanGeneration = 4;
  probe.flagsGeneration = 5;
  EXPECT_FALSE(priorityStatusProbePreconditions(probe, true)) << "no notification yet";
  probe.notificationGeneration = 5;
  EXPECT_TRUE(priorityStatusProbePreconditions(probe, true));
  EXPECT_FALSE(priorityStatusProbePreconditions(probe, false));
  // Flags generation 4 is no longer later than accepted scan 4, so the order is broken although
  // both requests exist.
  probe.flagsGeneration = 4;
  EXPECT_FALSE(priorityStatusProbePreconditions(probe, true)) << "flags must follow the accepted scan";
  // Restored so that the checks below start from a passing state and fail only for the condition
  // they name.
  probe.flagsGeneration = 5;

  EXPECT_TRUE(priorityStatusProbeDue(probe, true, true));
  EXPECT_FALSE(priorityStatusProbeDue(probe, true, false)) << "another request is outstanding";
  probe.attempted = true;
  EXPECT_FALSE(priorityStatusProbeDue(probe, true, true)) << "the probe is sent once";
}

TEST(WirelessSetupRules, ADelayedFlagsReplyProvesTheConnectionOnlyWhenNothingElseHappened) {
  const std::optional<OstrelCommandFrame> reply =
      flagsReply(protocol::dock_flag::kConnected, kFlagsGeneration, kFlagsGeneration);
  // Only these two facts have to be true; the others have to stay at their false or zero defaults.
  DelayedFlagsFacts quiet;
  quiet.noOutstandingRequests = true;
  quiet.identityValid = true;
  EXPECT_TRUE(delayedFlagsReplyConfirmsConnection(reply, kFlagsGeneration, quiet));
  EXPECT_FALSE(delayedFlagsReplyConfirmsConnection(std::nullopt, kFlagsGeneration, quiet));

  using Breaker = std::function<void(DelayedFlagsFacts&)>;
  // The first two rows clear a fact that is needed; the others raise one that forbids the
  // conclusion. The reply stays valid throughout, so a refusal can come only from the facts.
  const std::pair<const char*, Breaker> breakers[] = {
      {"requests outstanding", [](auto& f) { f.noOutstandingRequests = false; }},
      {"identity changed", [](auto& f) { f.identityValid = false; }},
      {"docked", [](auto& f) { f.docked = true; }},
      {"exposure evidence", [](auto& f) { f.exposureEvidence = true; }},
      {"image bytes", [](auto& f) { f.imageStreamBytes = 1; }},
      {"reception only", [](auto& f) { f.receptionOnly = true; }},
      {"failed", [](auto& f) { f.failed = true; }},
      {"cancelled", [](auto& f) { f.cancelled = true; }},
  };
  for (const auto& [name, breaker] : breakers) {
    DelayedFlagsFacts facts = quiet;
    breaker(facts);
    EXPECT_FALSE(delayedFlagsReplyConfirmsConnection(reply, kFlagsGeneration, facts)) << name;
  }
}

}  // namespace
}  // namespace ostrel
