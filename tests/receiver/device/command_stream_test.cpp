/*
 * Drives the incremental parser that turns command bytes, cut at arbitrary points, into whole
 * frames for a handler. Requests are registered first and get generations counting up from 1; a
 * frame is tied to a request only if its first byte arrived after that registration. Each
 * delivered frame carries both the generation it began under and the one it answers, with 0 for
 * none. The first failure latches: later calls fail with the same error. Limits on bytes, frames,
 * payload size and open requests are each tested at their edge.
 */
#include "receiver/device/command_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/device_protocol.h"

namespace ostrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes envelope(std::uint32_t command, Bytes payload) { return protocol::encodeEnvelope(command, payload); }
// Builds a 0xB1 frame from two 16-bit fields, low byte first: flags 0x0224 with no errors give the
// payload 24 02 00 00.
Bytes status(std::uint16_t flags, std::uint16_t errors) {
  return envelope(0xB1, {static_cast<std::uint8_t>(flags), static_cast<std::uint8_t>(flags >> 8),
                         static_cast<std::uint8_t>(errors), static_cast<std::uint8_t>(errors >> 8)});
}
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Keeps copies of the frames for inspection after parsing. The handler holds a pointer to this
// object, so the recorder has to outlive every call that uses it.
struct Recorder {
  std::vector<OstrelCommandFrame> frames;
  OstrelCommandStream::FrameHandler handler() {
    return [this](const OstrelCommandFrame& frame) { frames.push_back(frame); };
  }
};

bool feed(OstrelCommandStream& stream, const Bytes& bytes, Recorder& recorder, Error* error = nullptr) {
  return stream.consumeBytes(bytes.data(), bytes.size(), recorder.handler(), error);
}

// The header is eight bytes: a 32-bit command and then a 32-bit payload length, both low byte
// first. A two-byte payload therefore gives 02 00 00 00 before the data.
TEST(OstrelCommandEnvelope, EncodesLittleEndianHeaderAndPayload) {
  EXPECT_EQ(protocol::encodeEnvelope(0x49), (Bytes{0x49, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(protocol::encodeEnvelope(0x01020304, Bytes{0xA5, 0x00}),
            (Bytes{0x04, 0x03, 0x02, 0x01, 0x02, 0, 0, 0, 0xA5, 0x00}));
}

// A status frame and the first byte of a stale 0x2A reply arrive before the
// request is registered; the rest of the stale reply, the fresh reply and a
// battery frame after it. However both parts are cut, the same frames come
// out, the stale one unassociated and the fresh one answering the request.
TEST(OstrelCommandStream, EverySplitPointGivesTheSameFrames) {
  // Same length as the stale reply but different content, so the length check cannot tell them
  // apart and the payload shows which one was delivered.
  const Bytes fresh(6, 0x11);
  // Frame sizes are 12, 14, 14 and 8 bytes, 48 in total; the stale reply begins at offset 12 and
  // the fresh one at 26.
  const Bytes all =
      concat({status(0x0224, 0), envelope(0x2A, {1, 2, 3, 4, 5, 6}), envelope(0x2A, fresh), envelope(0x90, {})});
  const std::size_t registrationPoint = 13;  // just after the stale reply's first byte

  // Feeds the range in two chunks that meet at the cut. A cut at either end makes one chunk empty,
  // which has to succeed without changing anything.
  auto feedRange = [&](OstrelCommandStream& stream, Recorder& recorder, std::size_t from, std::size_t to,
                       std::size_t cut) {
    EXPECT_TRUE(
        feed(stream, Bytes(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(cut)), recorder));
    EXPECT_TRUE(
        feed(stream, Bytes(all.begin() + static_cast<long>(cut), all.begin() + static_cast<long>(to)), recorder));
  };

  // 14 first cuts times 36 second cuts cover 504 combinations, including cuts inside headers,
  // inside payloads and exactly between frames.
  for (std::size_t firstCut = 0; firstCut <= registrationPoint; ++firstCut) {
    for (std::size_t secondCut = registrationPoint; secondCut <= all.size(); ++secondCut) {
      // A new stream for each combination, because generations count from 1 and the assertions
      // depend on that.
      OstrelCommandStream stream;
      Recorder recorder;
      feedRange(stream, recorder, 0, registrationPoint, firstCut);
      const std::uint64_t generation = stream.beginRequestCommand(0x2A, 6, nullptr);
      ASSERT_EQ(generation, 1u);
      feedRange(stream, recorder, registrationPoint, all.size(), secondCut);

      const auto& frames = recorder.frames;
      ASSERT_EQ(frames.size(), 4u) << firstCut << "/" << secondCut;
      EXPECT_EQ(frames[0].command, 0xB1u);
      EXPECT_EQ(frames[1].command, 0x2Au);
      EXPECT_EQ(frames[1].payload, (Bytes{1, 2, 3, 4, 5, 6}));
      // The frame's first byte came before any request, so its start generation is 0 even though
      // the rest arrived after the registration.
      EXPECT_EQ(frames[1].startedGeneration, 0u);
      EXPECT_EQ(frames[1].requestGeneration, 0u) << firstCut << "/" << secondCut;
      EXPECT_EQ(frames[2].payload, fresh);
      EXPECT_EQ(frames[2].startedGeneration, 1u);
      EXPECT_EQ(frames[2].requestGeneration, 1u) << firstCut << "/" << secondCut;
      EXPECT_EQ(frames[3].command, 0x90u);
      EXPECT_EQ(frames[3].requestGeneration, 0u);
      EXPECT_FALSE(stream.hasOutstandingRequests());
      EXPECT_EQ(stream.pendingByteCount(), 0u);
    }
  }

  // One byte at a time.
  OstrelCommandStream stream;
  Recorder recorder;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Registers before the byte at offset 13 is fed, the same moment as in the loops above.
    if (i == registrationPoint) {
      ASSERT_EQ(stream.beginRequestCommand(0x2A, 6, nullptr), 1u);
    }
    ASSERT_TRUE(feed(stream, Bytes{all[i]}, recorder));
  }
  ASSERT_EQ(recorder.frames.size(), 4u);
  EXPECT_EQ(recorder.frames[1].requestGeneration, 0u);
  EXPECT_EQ(recorder.frames[2].requestGeneration, 1u);
}

TEST(OstrelCommandStream, ReplySplitAfterHeaderIsDeliveredOnceAfterThePayload) {
  OstrelCommandStream stream;
  const std::uint64_t generation = stream.beginRequestCommand(0x49, 72, nullptr);
  ASSERT_EQ(generation, 1u);
  Recorder recorder;
  const Bytes reply = envelope(0x49, Bytes(72, 0x20));
  // The header alone delivers nothing; its eight bytes count as pending until the 72 payload bytes
  // complete the frame.
  ASSERT_TRUE(feed(stream, Bytes(reply.begin(), reply.begin() + 8), recorder));
  EXPECT_TRUE(recorder.frames.empty());
  EXPECT_EQ(stream.pendingByteCount(), 8u);
  ASSERT_TRUE(feed(stream, Bytes(reply.begin() + 8, reply.end()), recorder));
  ASSERT_EQ(recorder.frames.size(), 1u);
  EXPECT_EQ(recorder.frames[0].requestGeneration, generation);
  EXPECT_EQ(stream.pendingByteCount(), 0u);
  EXPECT_FALSE(stream.hasOutstandingRequests());
}

TEST(OstrelCommandStream, FrameBegunBeforeTheRequestLeavesTheRequestOpen) {
  OstrelCommandStream stream;
  // Another open request makes the current generation 1, so the stale frame below starts at a
  // non-zero generation and still must not match the later request.
  ASSERT_EQ(stream.beginRequestCommand(0x10, nullptr), 1u);
  Recorder recorder;
  const Bytes stale = envelope(0x2A, {7});
  // Three bytes do not even complete the command field, so the start generation has to be recorded
  // at the first byte, before the command is known.
  ASSERT_TRUE(feed(stream, Bytes(stale.begin(), stale.begin() + 3), recorder));
  const std::uint64_t generation = stream.beginRequestCommand(0x2A, 1, nullptr);
  ASSERT_EQ(generation, 2u);
  ASSERT_TRUE(feed(stream, Bytes(stale.begin() + 3, stale.end()), recorder));
  ASSERT_EQ(recorder.frames.size(), 1u);
  EXPECT_EQ(recorder.frames[0].requestGeneration, 0u);
  EXPECT_EQ(recorder.frames[0].startedGeneration, 1u);
  EXPECT_EQ(stream.outstandingGenerationForCommand(0x2A), 2u);

  // The next 0x2A frame answers it.
  ASSERT_TRUE(feed(stream, envelope(0x2A, {8}), recorder));
  EXPECT_EQ(recorder.frames.back().requestGeneration, 2u);
  // Both command and generation have to match the single open request; 0x2A has been answered, and
  // asking for it with generation 0 does not count as a match.
  EXPECT_TRUE(stream.hasOnlyOutstandingCommand(0x10, 1));
  EXPECT_FALSE(stream.hasOnlyOutstandingCommand(0x10, 2));
  EXPECT_FALSE(stream.hasOnlyOutstandingCommand(0x2A, 0));
}

TEST(OstrelCommandStream, SecondRequestForAnOpenCommandLatchesCodeFive) {
  OstrelCommandStream stream;
  ASSERT_EQ(stream.beginRequestCommand(0x2A, 6, nullptr), 1u);
  Error error;
  // A return of 0 means failure, which cannot be confused with a real generation since those start
  // at 1.
  EXPECT_EQ(stream.beginRequestCommand(0x2A, 6, &error), 0u);
  EXPECT_EQ(error.domain, OstrelCommandStreamErrorDomain);
  EXPECT_EQ(error.code, 5);
  EXPECT_EQ(error.message, "Command 0x2A still has an unanswered request; a retry could accept a stale reply.");
  // Unusable from now on, always with the first failure.
  Recorder recorder;
  Error later;
  // The reply is well formed and has the expected six bytes, so only the latched failure can
  // refuse it.
  EXPECT_FALSE(feed(stream, envelope(0x2A, Bytes(6)), recorder, &later));
  EXPECT_EQ(later.code, 5);
  EXPECT_EQ(stream.beginRequestCommand(0x30, &later), 0u);
  EXPECT_EQ(later.code, 5);
  EXPECT_TRUE(recorder.frames.empty());
}

TEST(OstrelCommandStream, SixteenOpenRequestsAreTheLimit) {
  OstrelCommandStream stream;
  // The commands differ because a repeat would fail with code 5 first. Commands 0 to 15 get
  // generations 1 to 16, and the seventeenth request is refused.
  for (std::uint32_t command = 0; command < 16; ++command) {
    ASSERT_EQ(stream.beginRequestCommand(command, nullptr), command + 1);
  }
  Error error;
  EXPECT_EQ(stream.beginRequestCommand(16, &error), 0u);
  EXPECT_EQ(error.code, 6);
  EXPECT_EQ(error.message, "Command channel exceeded its outstanding request budget.");
}

TEST(OstrelCommandStream, WrongReplyLengthFailsAtTheHeaderOnlyWhenAssociated) {
  {
    OstrelCommandStream stream;
    ASSERT_EQ(stream.beginRequestCommand(0x2A, 6, nullptr), 1u);
    Recorder recorder;
    const Bytes reply = envelope(0x2A, Bytes(5, 1));
    Error error;
    // Only the header is fed: the declared length 5 is compared with the expected 6 before any
    // payload arrives.
    EXPECT_FALSE(feed(stream, Bytes(reply.begin(), reply.begin() + 8), recorder, &error));
    EXPECT_EQ(error.code, 9);
    EXPECT_EQ(error.message, "Command 0x2A returned 5 bytes; expected 6.");
  }
  {
    OstrelCommandStream stream;
    Recorder recorder;
    // With no open request there is no expected length, so the same frame is delivered
    // unassociated.
    EXPECT_TRUE(feed(stream, envelope(0x2A, Bytes(5, 1)), recorder));
    ASSERT_EQ(recorder.frames.size(), 1u);
    EXPECT_EQ(recorder.frames[0].requestGeneration, 0u);
  }
}

TEST(OstrelCommandStream, StatusFlagsSetTheReceptionOnlyLatchBeforeTheHandler) {
  struct Case {
    std::uint16_t flags;
    bool latches;
  };
  // Each of the three single bits latches on its own, while the bits in 0x0224 do not.
  for (const Case& c :
       {Case{0x0400, true}, Case{0x0001, true}, Case{0x0008, true}, Case{0x0224, false}, Case{0x0000, false}}) {
    OstrelCommandStream stream;
    bool seenInHandler = false;
    const Bytes frame = status(c.flags, 0);
    // The handler reads the latch from the stream during the callback, which is what shows that it
    // is set before delivery and not after.
    ASSERT_TRUE(stream.consumeBytes(
        frame.data(), frame.size(), [&](const OstrelCommandFrame&) { seenInHandler = stream.receptionOnly(); },
        nullptr));
    EXPECT_EQ(seenInHandler, c.latches) << std::hex << c.flags;
    stream.setReceptionOnly(false);  // never clears
    EXPECT_EQ(stream.receptionOnly(), c.latches);
  }
}

TEST(OstrelCommandStream, MalformedFramesFailWithTheirCodes) {
  struct Case {
    Bytes header;
    int code;
    const char* message;
  };
  // Only headers are given, so the declared length alone triggers the failure. The last row
  // declares 0x1001, or 4097 bytes, one more than allowed.
  const Case cases[] = {
      {{0xB0, 0, 0, 0, 3, 0, 0, 0}, 7, "Sensor status must contain exactly four payload bytes."},
      {{0xB1, 0, 0, 0, 5, 0, 0, 0}, 7, "Sensor status must contain exactly four payload bytes."},
      {{0x49, 0, 0, 0, 0x01, 0x10, 0, 0}, 2, "Command response payload exceeded 4096 bytes."},
  };
  for (const Case& c : cases) {
    OstrelCommandStream stream;
    Recorder recorder;
    Error error;
    EXPECT_FALSE(feed(stream, c.header, recorder, &error));
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
  }
  // 4096 payload bytes are still fine.
  OstrelCommandStream stream;
  Recorder recorder;
  EXPECT_TRUE(feed(stream, envelope(0x49, Bytes(4096)), recorder));
  EXPECT_EQ(recorder.frames.size(), 1u);
}

TEST(OstrelCommandStream, MissingBytesOrHandlerIsCodeOne) {
  OstrelCommandStream stream;
  Error error;
  EXPECT_FALSE(stream.consumeBytes(
      nullptr, 4, [](const OstrelCommandFrame&) {}, &error));
  EXPECT_EQ(error.code, 1);
  // A second stream is needed because the first has latched its failure and would report that one
  // whatever the cause.
  OstrelCommandStream other;
  const std::uint8_t byte = 0;
  EXPECT_FALSE(other.consumeBytes(&byte, 1, nullptr, &error));
  EXPECT_EQ(error.message, "Command bytes and a frame handler are required.");
}

TEST(OstrelCommandStream, ByteBudgetRefusesWholeChunkAndCheckpointRestoresIt) {
  // Allows 24 bytes, exactly three empty envelopes, and a frame limit too high to matter here.
  OstrelCommandStream stream(24, 100);
  Recorder recorder;
  ASSERT_TRUE(feed(stream, envelope(0x90, {}), recorder));
  ASSERT_TRUE(feed(stream, Bytes{0x90, 0, 0}, recorder));  // a partial frame: 11 bytes used
  // The budget cannot be reset in the middle of a frame, and a refused checkpoint leaves the count
  // at 11.
  EXPECT_FALSE(stream.checkpointReceiveBudget());
  EXPECT_EQ(stream.streamByteCount(), 11u);
  // These five bytes complete the header of an empty frame, so nothing is pending and the
  // checkpoint may clear both counters.
  ASSERT_TRUE(feed(stream, Bytes{0, 0, 0, 0, 0}, recorder));
  EXPECT_TRUE(stream.checkpointReceiveBudget());
  EXPECT_EQ(stream.streamByteCount(), 0u);
  EXPECT_EQ(stream.frameCount(), 0u);
  ASSERT_TRUE(feed(stream, concat({envelope(0x90, {}), envelope(0x90, {}), envelope(0x90, {})}), recorder));

  Error error;
  // The 25th byte exceeds the budget, so its chunk is refused before being counted or buffered:
  // the total stays 24 and nothing is pending. The failed stream cannot be revived by a checkpoint
  // either.
  EXPECT_FALSE(feed(stream, Bytes{0x90}, recorder, &error));
  EXPECT_EQ(error.code, 3);
  EXPECT_EQ(error.message, "Command endpoint exceeded the session byte budget.");
  EXPECT_EQ(stream.streamByteCount(), 24u);
  EXPECT_EQ(stream.pendingByteCount(), 0u);
  EXPECT_FALSE(stream.checkpointReceiveBudget());
}

TEST(OstrelCommandStream, FrameBudgetFailsAtTheNextHeader) {
  // The byte budget is far above the 24 bytes sent, so the limit of two frames is what stops the
  // third; the first two are still delivered.
  OstrelCommandStream stream(1000, 2);
  Recorder recorder;
  Error error;
  EXPECT_FALSE(feed(stream, concat({envelope(0x90, {}), envelope(0x91, {}), envelope(0x92, {})}), recorder, &error));
  EXPECT_EQ(error.code, 4);
  EXPECT_EQ(error.message, "Command endpoint exceeded the session frame/status budget.");
  EXPECT_EQ(recorder.frames.size(), 2u);
}

TEST(OstrelCommandStream, HandlerFailureDropsTheRestOfTheChunk) {
  OstrelCommandStream stream;
  std::vector<std::uint32_t> seen;
  const Bytes chunk = concat({envelope(0x90, {}), envelope(0x91, {}), envelope(0x92, {})});
  Error error;
  EXPECT_FALSE(stream.consumeBytes(
      chunk.data(), chunk.size(),
      [&](const OstrelCommandFrame& frame) {
        seen.push_back(frame.command);
        // Invalidates the stream from inside its own callback. The parser has to notice this when
        // the handler returns, so 0x92 is never delivered although it is in the same chunk, and
        // the caller receives the handler's error.
        if (frame.command == 0x91) stream.invalidateWithError(OstrelCommandStreamCaptureEventBudgetError());
      },
      &error));
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0x90, 0x91}));
  EXPECT_EQ(error.code, 8);
  EXPECT_EQ(error.message, "Capture event budget exceeded.");
  // A later invalidation does not replace the first failure.
  stream.invalidateWithError(Error{"other", 1, "other", 0, nullptr});
  ASSERT_NE(stream.failure(), nullptr);
  EXPECT_EQ(stream.failure()->code, 8);
}

}  // namespace
}  // namespace ostrel
