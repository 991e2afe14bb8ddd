// The final-tail trial's policy on crafted endpoint streams: which shape of
// incomplete image is a candidate, the order of its refusals, the single
// claim and the single revalidation.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "receiver/capture/tail_completion_policy.h"
#include "synthetic/payload/payload_encoder.h"
#include "tests/receiver/device/image_stream_test_support.h"

namespace ostrel {
namespace {

using Bytes8 = std::vector<std::uint8_t>;

// Cuts valid row records short, splits them into wireless frames and hands stream, unframed
// payload, identity key and conditions to the policy. The rule table starts from eligible input,
// spoils one aspect per case and expects an exact reason. The later tests follow one policy object
// through its life: evaluation claims nothing, a claim succeeds once, and a claim can be
// revalidated once. The times are plain numbers and no device takes part.
constexpr std::uint64_t kGeneration = 1;
const std::string kIdentityKey = "S0000001:OSTSENSOR001:4294968321:4294968323";

// Valid records of a flat image, row by row (encoded once).
const std::vector<fixtures::EncodedRowRecord>& flatRecords() {
  static const std::vector<fixtures::EncodedRowRecord> records = [] {
    std::vector<fixtures::PayloadRowCodes> rows(fixtures::kPayloadHeight);
    for (std::size_t y = 0; y < rows.size(); ++y) {
      rows[y].seed = 1000;
      rows[y].temperatureCode = 0x0200;
      rows[y].codes.assign(fixtures::kPayloadWidth, static_cast<std::uint16_t>(y % 7));
    }
    Error error;
    auto encoded = fixtures::encodeRowRecords(rows, &error);
    // The lambda returns a value, so a fatal ASSERT, which needs a void function, cannot be used.
    // A failed encoding is reported and leaves an empty list.
    EXPECT_TRUE(encoded.has_value()) << error.debugString();
    return encoded.value_or(std::vector<fixtures::EncodedRowRecord>{});
  }();
  return records;
}

// `completeRows` whole records, then the first `present` bytes of the next
// record, which declares `present + missing` bytes (none when both are 0).
Bytes8 rowsThenPartialRow(std::size_t completeRows, std::size_t present, std::size_t missing) {
  const auto& records = flatRecords();
  Bytes8 payload = fixtures::assemblePayload(std::span(records).first(completeRows));
  // Must come before the lookup below: with all 1350 rows complete there is no record at index
  // 1350, and at() would throw.
  if (present == 0 && missing == 0) return payload;
  fixtures::EncodedRowRecord partial = records.at(completeRows);
  // Only the copy's declared length changes. With 100 present and 8 missing the record claims 108
  // bytes and the resize below keeps 100, so the deficit is 8 whatever length the encoder gave the
  // row.
  partial.recordLength = static_cast<std::uint16_t>(present + missing);
  Bytes8 record = fixtures::assemblePayload(std::span(&partial, 1));
  record.resize(present);
  payload.insert(payload.end(), record.begin(), record.end());
  return payload;
}

// Wireless frames of `payload` whose last frame carries `lastFrameBytes`,
// without a terminal frame.
Bytes8 framedEndingWith(const Bytes8& payload, std::size_t lastFrameBytes) {
  // lastFrameBytes must not exceed the payload size, since the subtraction is unsigned, and must
  // be at most 244 for the tail to fit one frame.
  const std::size_t split = payload.size() - lastFrameBytes;
  const Bytes8 head(payload.begin(), payload.begin() + static_cast<long>(split));
  const Bytes8 tail(payload.begin() + static_cast<long>(split), payload.end());
  Bytes8 stream = testing::frameImageStream(head, 244, false);
  // Rounded up, because a short last frame of the head uses a sequence number too. A head of 500
  // bytes makes three frames (244, 244, 12), numbered from 0, so the tail's frame continues with
  // 3.
  const auto headFrames = static_cast<std::uint32_t>((head.size() + 243) / 244);
  const Bytes8 last = testing::frameImageStream(tail, 244, false, headFrames);
  stream.insert(stream.end(), last.begin(), last.end());
  return stream;
}

// One observation as the policy receives it: the framed stream and the payload said to come from
// it. They are separate so that a case can make them disagree.
struct Snapshot {
  Bytes8 stream;
  Bytes8 payload;
};

// The trial's shape: 1349 rows, the last one missing `missing` bytes, the
// last frame full.
Snapshot finalRowShort(std::size_t missing, std::size_t lastFrameBytes = 244) {
  // The 100 bytes present cover the row header, so only the deficit and the size of the last frame
  // vary between cases.
  const Bytes8 payload = rowsThenPartialRow(1349, 100, missing);
  return {framedEndingWith(payload, lastFrameBytes), payload};
}

// Conditions under which only the image can cause a refusal. At 100.0 the last image byte is 0.5 s
// old and the status 0.4 s old, and the status came 0.1 s after that byte. A new condition
// required by the policy has to be set here as well.
OstrelLateTailConditions eligibleConditions() {
  OstrelLateTailConditions c;
  c.trialEnabled = true;
  c.trialAuthorized = true;
  c.exposureOnApprovedSensor = true;
  c.identityValid = true;
  c.readerRunning = true;
  c.receptionOnly = true;
  c.transferCompleted = true;
  c.captureIndex = kGeneration;
  // Nonzero, because 0 is refused. A claim remembers this value for its revalidation.
  c.readerGeneration = 7;
  c.now = 100.0;
  c.lastImageByteAt = 99.5;
  c.statusAt = 99.6;
  return c;
}

// The snapshot is a function, so building the table before the tests run encodes no image. Both
// flags default to false: a row that gives only a reason also expects that the stream is no
// candidate at all.
struct RuleCase {
  std::string name;
  std::function<Snapshot()> snapshot;
  std::function<void(OstrelLateTailConditions&)> conditions;
  std::string reason;
  bool candidate = false;
  bool eligible = false;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

// The deficit rows bracket the accepted range: 4, 8 and 240 missing bytes pass, 2 and 244 do not.
// Only a disabled policy and a missing authorisation refuse a stream that still counts as a
// candidate; the other refusals deny it that status too.
std::vector<RuleCase> ruleCases() {
  namespace r = late_tail_reason;
  const auto same = [](OstrelLateTailConditions&) {};
  const auto candidate = [] { return finalRowShort(8); };
  return {
      {"missing_8_bytes_is_eligible", candidate, same, std::string(r::kEligible), true, true},
      {"missing_4_bytes_is_eligible", [] { return finalRowShort(4); }, same, std::string(r::kEligible), true, true},
      {"missing_240_bytes_is_eligible", [] { return finalRowShort(240); }, same, std::string(r::kEligible), true, true},
      {"missing_2_bytes", [] { return finalRowShort(2); }, same, std::string(r::kDeficitNotShortEnvelope)},
      {"missing_244_bytes", [] { return finalRowShort(244); }, same, std::string(r::kDeficitNotShortEnvelope)},
      {"last_envelope_of_240_bytes", [] { return finalRowShort(8, 240); }, same, std::string(r::kLastEnvelopeShape)},
      {"all_1350_rows",
       [] {
         const Bytes8 payload = rowsThenPartialRow(1350, 0, 0);
         return Snapshot{framedEndingWith(payload, 244), payload};
       },
       same, std::string(r::kNotFinalRowPrefix)},
      {"only_1348_rows",
       [] {
         // The cut row is the 1349th, so one more row is missing behind it. The deficit of 8 bytes
         // alone would have been accepted.
         const Bytes8 payload = rowsThenPartialRow(1348, 100, 8);
         return Snapshot{framedEndingWith(payload, 244), payload};
       },
       same, std::string(r::kNotFinalRowPrefix)},
      {"last_row_header_cut",
       [] {
         // Eight bytes end inside the row header. The 100 missing bytes lie within the accepted
         // range and are not the cause.
         const Bytes8 payload = rowsThenPartialRow(1349, 8, 100);
         return Snapshot{framedEndingWith(payload, 244), payload};
       },
       same, std::string(r::kFinalRowHeaderMissing)},
      {"terminal_frame_present",
       [] {
         Snapshot s = finalRowShort(8);
         s.stream.insert(s.stream.end(), 8, 0);
         return s;
       },
       same, std::string(r::kTerminalOrPartial)},
      {"partial_envelope_left_over",
       [] {
         Snapshot s = finalRowShort(8);
         s.stream.insert(s.stream.end(), {0x01, 0x02, 0x03});
         return s;
       },
       same, std::string(r::kTerminalOrPartial)},
      {"sequence_gap",
       [] {
         Snapshot s = finalRowShort(8);
         s.stream[0] = 1;  // the first frame claims sequence 1
         return s;
       },
       same, std::string(r::kInvalidEnvelope)},
      {"observed_payload_differs",
       [] {
         Snapshot s = finalRowShort(8);
         // One flipped bit keeps the sizes equal, so a comparison of lengths would not notice it.
         s.payload.back() ^= 0x01;
         return s;
       },
       same, std::string(r::kSnapshotMismatch)},
      {"empty_stream", [] { return Snapshot{}; }, same, std::string(r::kSnapshotBudget)},
      {"other_sensor", candidate, [](OstrelLateTailConditions& c) { c.exposureOnApprovedSensor = false; },
       std::string(r::kCaptureState)},
      {"sensor_docked", candidate, [](OstrelLateTailConditions& c) { c.dockedOrIdleRedock = true; },
       std::string(r::kCaptureState)},
      {"command_bytes_pending", candidate, [](OstrelLateTailConditions& c) { c.pendingCommandBytes = 3; },
       std::string(r::kCaptureState)},
      {"failure_or_disqualification", candidate, [](OstrelLateTailConditions& c) { c.failureObserved = true; },
       std::string(r::kCaptureState)},
      {"policy_disabled", candidate, [](OstrelLateTailConditions& c) { c.trialEnabled = false; },
       std::string(r::kPolicyDisabled), true, false},
      {"trial_not_authorized", candidate, [](OstrelLateTailConditions& c) { c.trialAuthorized = false; },
       std::string(r::kTrialNotAuthorized), true, false},
      {"3_5_s_after_status", candidate,
       [](OstrelLateTailConditions& c) {
         // Both times move, to 96.5 and 96.4, so the status still follows the last byte and only
         // the age is at issue.
         c.statusAt = c.now - 3.5;
         c.lastImageByteAt = c.now - 3.6;
       },
       std::string(r::kTiming)},
      {"0_1_s_after_last_byte", candidate,
       [](OstrelLateTailConditions& c) {
         c.lastImageByteAt = c.now - 0.1;
         c.statusAt = c.now - 0.05;
       },
       std::string(r::kTiming)},
      {"status_before_last_byte", candidate, [](OstrelLateTailConditions& c) { c.statusAt = c.lastImageByteAt - 0.1; },
       std::string(r::kTiming)},
      {"status_time_unset_is_before_last_byte", candidate, [](OstrelLateTailConditions& c) { c.statusAt = 0; },
       std::string(r::kTiming)},
      {"clock_not_finite", candidate,
       [](OstrelLateTailConditions& c) { c.now = std::numeric_limits<double>::quiet_NaN(); }, std::string(r::kTiming)},
      {"other_capture_index", candidate, [](OstrelLateTailConditions& c) { c.captureIndex = 2; },
       std::string(r::kIdentityOrGeneration)},
      {"reader_generation_0", candidate, [](OstrelLateTailConditions& c) { c.readerGeneration = 0; },
       std::string(r::kIdentityOrGeneration)},
      {"live_identity_lost", candidate, [](OstrelLateTailConditions& c) { c.identityValid = false; },
       std::string(r::kIdentityOrGeneration)},
  };
}

class TailPolicyRules : public ::testing::TestWithParam<RuleCase> {};

// A fresh policy per row, so no earlier claim affects the answer. Comparing the exact reason, not
// just the refusal, pins down which rule answered.
TEST_P(TailPolicyRules, DecidesByTheFirstFailingRule) {
  const RuleCase& c = GetParam();
  const Snapshot snapshot = c.snapshot();
  OstrelLateTailConditions conditions = eligibleConditions();
  c.conditions(conditions);
  const OstrelLateTailCompletionPolicy policy(kGeneration, kIdentityKey);
  const OstrelLateTailDecision decision =
      policy.evaluateEndpointStream(snapshot.stream, snapshot.payload, kIdentityKey, conditions);
  EXPECT_EQ(decision.reason, c.reason);
  EXPECT_EQ(decision.candidate, c.candidate);
  EXPECT_EQ(decision.eligible, c.eligible);
}

// The case name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores and wants no duplicates; hence 3_5_s for 3.5 s.
INSTANTIATE_TEST_SUITE_P(Crafted, TailPolicyRules, ::testing::ValuesIn(ruleCases()),
                         [](const ::testing::TestParamInfo<RuleCase>& param) { return param.param.name; });

TEST(TailPolicy, CandidateDecisionCarriesItsCounts) {
  const Snapshot s = finalRowShort(8);
  const OstrelLateTailCompletionPolicy policy(kGeneration, kIdentityKey);
  const OstrelLateTailDecision d =
      policy.evaluateEndpointStream(s.stream, s.payload, kIdentityKey, eligibleConditions());
  ASSERT_TRUE(d.eligible) << d.reason;
  EXPECT_EQ(d.missingFinalRowBytes, 8u);
  EXPECT_EQ(d.completedRows, 1349u);
  // Rounded up, so a short frame ahead of the full last one is counted as well.
  EXPECT_EQ(d.dataFrameCount, (s.payload.size() + 243) / 244);
  EXPECT_EQ(d.streamBytes, s.stream.size());
  EXPECT_EQ(d.payloadBytes, s.payload.size());
}

// The same image and conditions are eligible for a bound policy that gets its own key, so each
// refusal here comes from the binding or the key.
TEST(TailPolicy, UnboundPoliciesAndOtherKeysFindNoCandidate) {
  const Snapshot s = finalRowShort(8);
  const OstrelLateTailConditions c = eligibleConditions();
  const OstrelLateTailCompletionPolicy unbound;
  const OstrelLateTailCompletionPolicy emptyKey(kGeneration, "");
  const OstrelLateTailCompletionPolicy bound(kGeneration, kIdentityKey);
  const std::string expected(late_tail_reason::kIdentityOrGeneration);
  EXPECT_EQ(unbound.evaluateEndpointStream(s.stream, s.payload, "", c).reason, expected);
  EXPECT_EQ(emptyKey.evaluateEndpointStream(s.stream, s.payload, "", c).reason, expected);
  EXPECT_EQ(bound.evaluateEndpointStream(s.stream, s.payload, kIdentityKey + "0", c).reason, expected);
}

TEST(TailPolicy, OneClaimThenAlreadyClaimed) {
  Snapshot s = finalRowShort(8);
  const OstrelLateTailConditions c = eligibleConditions();
  OstrelLateTailCompletionPolicy policy(kGeneration, kIdentityKey);
  ASSERT_TRUE(policy.claimEndpointStream(s.stream, s.payload, kIdentityKey, c));
  EXPECT_TRUE(policy.attemptClaimed());
  // The claim keeps the generation and the times exactly as given, because revalidation compares
  // later values with them.
  EXPECT_EQ(policy.claimedReaderGeneration(), c.readerGeneration);
  EXPECT_EQ(policy.claimedAt(), c.now);
  EXPECT_EQ(policy.claimedStatusAt(), c.statusAt);
  EXPECT_EQ(policy.claimedLastImageByteAt(), c.lastImageByteAt);

  // The claim holds copies: later changes to the caller's bytes do not reach it.
  const Bytes8 original = s.stream;
  s.stream.back() ^= 0xFF;
  EXPECT_EQ(policy.claimedStream(), original);
  EXPECT_EQ(policy.claimedPayload(), s.payload);
  // Restored so that the refusals below are due to the claim and not to a damaged stream.
  s.stream = original;

  const OstrelLateTailDecision again = policy.evaluateEndpointStream(s.stream, s.payload, kIdentityKey, c);
  EXPECT_EQ(again.reason, late_tail_reason::kAttemptAlreadyClaimed);
  // The image still qualifies; only the single attempt is used up.
  EXPECT_TRUE(again.candidate);
  EXPECT_FALSE(again.eligible);
  // With the last argument false the earlier claim is left out of the judgement and the same input
  // is eligible again. This does not reopen the claim: the next call still fails.
  EXPECT_TRUE(policy.evaluateEndpointStream(s.stream, s.payload, kIdentityKey, c, false).eligible);
  EXPECT_FALSE(policy.claimEndpointStream(s.stream, s.payload, kIdentityKey, c));
}

// Two missing bytes are below the accepted range. A refused claim must not use up the single
// attempt, and a revalidation without a claim must not use up the single validation.
TEST(TailPolicy, RefusedClaimLeavesThePolicyUnclaimed) {
  const Snapshot s = finalRowShort(2);
  OstrelLateTailCompletionPolicy policy(kGeneration, kIdentityKey);
  EXPECT_FALSE(policy.claimEndpointStream(s.stream, s.payload, kIdentityKey, eligibleConditions()));
  EXPECT_FALSE(policy.attemptClaimed());
  EXPECT_FALSE(policy.revalidateClaimWithEndpointStream(s.stream, s.payload, kIdentityKey, eligibleConditions()));
  EXPECT_FALSE(policy.finalValidationConsumed()) << "nothing to revalidate without a claim";
}

// Looking for an earlier claim and setting a new one have to be one atomic step; otherwise two
// threads could both find the policy unclaimed and both win.
TEST(TailPolicy, OnlyOneOfManySimultaneousClaimsWins) {
  const Snapshot s = finalRowShort(8);
  const OstrelLateTailConditions c = eligibleConditions();
  OstrelLateTailCompletionPolicy policy(kGeneration, kIdentityKey);
  std::atomic<int> wins{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (policy.claimEndpointStream(s.stream, s.payload, kIdentityKey, c)) ++wins;
    });
  }
  // Joined before the count is read and before the locals captured by reference go out of scope.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wins.load(), 1);
}

struct RevalidationCase {
  std::string name;
  std::function<void(Snapshot&, OstrelLateTailConditions&)> change;
};

TEST(TailPolicy, RevalidationIsUsedOnceAndNeedsTheClaimedState) {
  // The moved times and the other generation stay valid by themselves: a last byte at 99.501 is
  // still before the status at 99.6, and generation 8 is nonzero. Only the comparison with the
  // claimed values can refuse them, and it tolerates not even 0.001 s.
  const RevalidationCase cases[] = {
      {"unchanged (the one YES)", [](Snapshot&, OstrelLateTailConditions&) {}},
      {"one more stream byte", [](Snapshot& s, OstrelLateTailConditions&) { s.stream.push_back(0); }},
      {"payload byte differs", [](Snapshot& s, OstrelLateTailConditions&) { s.payload[20] ^= 1; }},
      {"other reader generation", [](Snapshot&, OstrelLateTailConditions& c) { c.readerGeneration += 1; }},
      {"last byte time moved", [](Snapshot&, OstrelLateTailConditions& c) { c.lastImageByteAt += 0.001; }},
      {"status time moved", [](Snapshot&, OstrelLateTailConditions& c) { c.statusAt += 0.001; }},
      {"clock before the claim", [](Snapshot&, OstrelLateTailConditions& c) { c.now -= 0.02; }},
      {"disqualified since the claim", [](Snapshot&, OstrelLateTailConditions& c) { c.failureObserved = true; }},
      {"signal since the claim", [](Snapshot&, OstrelLateTailConditions& c) { c.interrupted = true; }},
  };
  for (const RevalidationCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    const Snapshot claimed = finalRowShort(8);
    const OstrelLateTailConditions claimedConditions = eligibleConditions();
    OstrelLateTailCompletionPolicy policy(kGeneration, kIdentityKey);
    ASSERT_TRUE(policy.claimEndpointStream(claimed.stream, claimed.payload, kIdentityKey, claimedConditions));

    Snapshot fresh = claimed;
    OstrelLateTailConditions c = claimedConditions;
    // Revalidation comes later than the claim, here at 100.01. The case that subtracts 0.02 then
    // lands at 99.99, just before the claim at 100.0.
    c.now += 0.01;
    rc.change(fresh, c);
    // Compared by address: the first entry is the one expected to succeed, so it must stay first.
    const bool unchanged = &rc == &cases[0];
    EXPECT_EQ(policy.revalidateClaimWithEndpointStream(fresh.stream, fresh.payload, kIdentityKey, c), unchanged);
    // A refusal uses up the validation too, so the second call fails even with the claimed bytes
    // and conditions.
    EXPECT_TRUE(policy.finalValidationConsumed());
    // Used up whatever it answered.
    EXPECT_FALSE(
        policy.revalidateClaimWithEndpointStream(claimed.stream, claimed.payload, kIdentityKey, claimedConditions));
  }
}

}  // namespace
}  // namespace ostrel
