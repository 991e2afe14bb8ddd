/*
 * Feeds hand-built frame streams to the image stream assembler and checks the payload, the counts
 * and the exact error for each kind of bad input. A frame is an eight-byte header, sequence then
 * length in little-endian order, followed by its payload; a frame with both words zero ends the
 * stream. Bytes go in through consumeBytes in chunks of any size, and finishWithError then judges
 * whether the stream was whole. The first failure is latched, so tests use a fresh assembler for
 * each independent case.
 */
#include "receiver/device/image_stream_assembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/receiver/device/image_stream_test_support.h"

namespace ostrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::frameImageStream;
using testing::imageFrame;
using testing::patternBytes;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// For an empty vector, data() may be null with a size of 0, which has to count as an empty chunk
// and not as a bad argument.
bool feed(OstrelImageStreamAssembler& assembler, const Bytes& bytes, Error* error = nullptr) {
  return assembler.consumeBytes(bytes.data(), bytes.size(), error);
}

// Returns the first error, or a default Error with code 0 if the stream is accepted. The && skips
// the finish after a failed feed.
Error failureOf(const Bytes& stream, bool docked = false) {
  OstrelImageStreamAssembler assembler =
      docked ? OstrelImageStreamAssembler::forDockedUSBDownload(244) : OstrelImageStreamAssembler(244);
  Error error;
  if (feed(assembler, stream, &error) && assembler.finishWithError(&error)) return Error{};
  return error;
}

TEST(OstrelImageStreamAssembler, EverySplitPointGivesTheSamePayloadAndCounts) {
  const Bytes payload = patternBytes(600);  // frames of 244, 244 and 112 bytes
  const Bytes stream = frameImageStream(payload);
  // The stream is 600 + 3 * 8 + 8 = 632 bytes. The bound is inclusive, so cuts 0 and 632 also try
  // an empty first and an empty second chunk.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    OstrelImageStreamAssembler assembler(244);
    ASSERT_TRUE(feed(assembler, Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)))) << cut;
    ASSERT_TRUE(feed(assembler, Bytes(stream.begin() + static_cast<long>(cut), stream.end()))) << cut;
    Error error;
    ASSERT_TRUE(assembler.finishWithError(&error)) << cut << ": " << error.message;
    EXPECT_EQ(assembler.payload().toVector(), payload) << cut;
    EXPECT_EQ(assembler.frameCount(), 3u);
    EXPECT_EQ(assembler.streamByteCount(), stream.size());
    EXPECT_TRUE(assembler.terminalSeen());
  }
  OstrelImageStreamAssembler bytewise(244);
  // The hardest split: each header is spread over eight calls.
  for (std::uint8_t byte : stream) ASSERT_TRUE(bytewise.consumeBytes(&byte, 1, nullptr));
  EXPECT_TRUE(bytewise.finishWithError(nullptr));
  EXPECT_EQ(bytewise.payload().toVector(), payload);
  EXPECT_EQ(bytewise.frameCount(), 3u);
}

TEST(OstrelImageStreamAssembler, FrameHeadersAreCheckedBeforeTheirPayload) {
  struct Case {
    Bytes stream;
    int code;  // 0: accepted
    std::string message;
  };
  // Each bad length breaks one rule only: 248 is a multiple of four but above 244, and 6 is below
  // the maximum but no multiple of four. The accepted stream has no terminal frame, which is fine
  // because finishWithError is not called here.
  const Case cases[] = {
      {imageFrame(0, 244), 0, ""},
      {imageFrame(0, 248), 2, "Image frame payload 248 exceeds the configured maximum 244."},
      {imageFrame(0, 6), 3, "Image frame payload 6 is not a positive multiple of four."},
      {imageFrame(1, 4), 4, "Image frame sequence 1 arrived while 0 was expected."},
      {concat({imageFrame(0, 4), imageFrame(1, 4), imageFrame(3, 4)}), 4,
       "Image frame sequence 3 arrived while 2 was expected."},
      {imageFrame(0, 0), 5, "The image stream ended before any data frame."},
      {imageFrame(7, 0), 5, "A zero-length image frame must use terminal sequence 0."},
      {concat({imageFrame(0, 4), imageFrame(7, 0)}), 5, "A zero-length image frame must use terminal sequence 0."},
  };
  for (const Case& c : cases) {
    OstrelImageStreamAssembler assembler(244);
    Error error;
    const bool accepted = feed(assembler, c.stream, &error);
    if (c.code == 0) {
      EXPECT_TRUE(accepted) << error.message;
      continue;
    }
    EXPECT_FALSE(accepted);
    EXPECT_EQ(error.domain, OstrelImageStreamErrorDomain);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
  }
  // The header alone is enough to fail.
  OstrelImageStreamAssembler assembler(244);
  Error error;
  // Sequence 0 and length 248 with no payload byte at all, so a wrong length is refused without
  // waiting for the payload.
  EXPECT_FALSE(feed(assembler, Bytes{0, 0, 0, 0, 248, 0, 0, 0}, &error));
  EXPECT_EQ(error.code, 2);
}

TEST(OstrelImageStreamAssembler, DockedVariantIgnoresSequenceWords) {
  const Bytes stream = concat({imageFrame(0, 4), imageFrame(1, 4), imageFrame(3, 4), imageFrame(0, 0)});
  // The strict assembler stops at sequence 3, where it expects 2; the docked one takes the same
  // bytes.
  EXPECT_EQ(failureOf(stream).code, 4);
  OstrelImageStreamAssembler docked = OstrelImageStreamAssembler::forDockedUSBDownload(244);
  EXPECT_TRUE(docked.dockedUSBDataHeaderIsOpaque());
  ASSERT_TRUE(feed(docked, stream));
  EXPECT_TRUE(docked.finishWithError(nullptr));
  // The terminal frame is not counted.
  EXPECT_EQ(docked.frameCount(), 3u);
  // The terminal frame's sequence is still checked.
  EXPECT_EQ(failureOf(concat({imageFrame(9, 4), imageFrame(2, 0)}), true).code, 5);
}

TEST(OstrelImageStreamAssembler, NothingMayFollowTheTerminalFrame) {
  const Bytes stream = frameImageStream(patternBytes(8));
  {
    OstrelImageStreamAssembler assembler(244);
    Error error;
    // The extra byte comes in the same chunk as the terminal frame; in the next block it comes in
    // a later one. The code is the same and only the message differs.
    EXPECT_FALSE(feed(assembler, concat({stream, Bytes{0}}), &error));
    EXPECT_EQ(error.code, 6);
    EXPECT_EQ(error.message, "Image-stream bytes followed the terminal frame.");
  }
  {
    OstrelImageStreamAssembler assembler(244);
    ASSERT_TRUE(feed(assembler, stream));
    EXPECT_TRUE(feed(assembler, Bytes{}));  // an empty read is harmless
    Error error;
    EXPECT_FALSE(feed(assembler, Bytes{0}, &error));
    EXPECT_EQ(error.code, 6);
    EXPECT_EQ(error.message, "Image-stream bytes arrived after the terminal frame.");
    // The stream was complete before the extra byte, but the latched failure now makes the finish
    // fail too.
    EXPECT_FALSE(assembler.finishWithError(&error));
    EXPECT_EQ(error.code, 6);
  }
}

TEST(OstrelImageStreamAssembler, FinishNamesTheIncompleteBytes) {
  const Bytes stream = concat({imageFrame(0, 8), imageFrame(1, 12)});
  // The first frame takes 16 bytes and the second 20, so cuts 1 to 19 leave the second unfinished,
  // in its header below 8 and in its payload from 9 on. Header bytes count as incomplete: cut 10
  // is 8 header and 2 payload bytes, reported as 10.
  for (std::size_t cut = 1; cut < 20; ++cut) {  // inside the second frame
    OstrelImageStreamAssembler assembler(244);
    ASSERT_TRUE(feed(assembler, Bytes(stream.begin(), stream.begin() + 16 + static_cast<long>(cut))));
    Error error;
    EXPECT_FALSE(assembler.finishWithError(&error));
    EXPECT_EQ(error.code, 7);
    EXPECT_EQ(error.message, "Image stream ended with " + std::to_string(cut) + " incomplete bytes.");
    EXPECT_EQ(assembler.pendingByteCount(), cut);
    // Only whole frames count towards the payload.
    EXPECT_EQ(assembler.payloadLength(), 8u);
  }
  OstrelImageStreamAssembler assembler(244);
  ASSERT_TRUE(feed(assembler, stream));
  Error error;
  // No partial frame is left over here, so the missing terminal frame gets its own code instead of
  // 7.
  EXPECT_FALSE(assembler.finishWithError(&error));
  EXPECT_EQ(error.code, 8);
  EXPECT_EQ(error.message, "Image stream ended without the observed terminal frame.");
  // Latched: the terminal frame can no longer rescue it.
  EXPECT_FALSE(feed(assembler, imageFrame(0, 0), &error));
  EXPECT_EQ(error.code, 8);
}

TEST(OstrelImageStreamAssembler, PayloadBeforeAFailureStaysAvailable) {
  const Bytes payload = patternBytes(488);
  OstrelImageStreamAssembler assembler(244);
  Error error;
  // 488 bytes fill two frames, sequences 0 and 1, and the terminal frame is left off. Sequence 5
  // then arrives where 2 is expected, and the two good frames must survive that.
  EXPECT_FALSE(feed(assembler, concat({frameImageStream(payload, 244, false), imageFrame(5, 4)}), &error));
  EXPECT_EQ(error.code, 4);
  EXPECT_EQ(assembler.payload().toVector(), payload);
  ASSERT_NE(assembler.failure(), nullptr);
  EXPECT_EQ(assembler.failure()->code, 4);
}

TEST(OstrelImageStreamAssembler, BudgetsAndBadArguments) {
  {
    // The arguments are the largest frame payload, then the budgets for stream bytes, payload
    // bytes and frames. The first frame uses 16 of 20 stream bytes, so 5 more would make 21; the
    // chunk is refused whole and the count stays at 16.
    OstrelImageStreamAssembler assembler(244, 20, 100, 100);
    ASSERT_TRUE(feed(assembler, imageFrame(0, 8)));
    Error error;
    EXPECT_FALSE(feed(assembler, Bytes(5), &error));
    EXPECT_EQ(error.code, 9);
    EXPECT_EQ(error.message, "Image endpoint exceeded the session byte budget.");
    EXPECT_EQ(assembler.streamByteCount(), 16u);
  }
  {
    // Only payload counts against this budget: 8 + 8 = 16 is over 12, while the 32 stream bytes
    // are far below 1000.
    OstrelImageStreamAssembler assembler(244, 1000, 12, 100);
    Error error;
    EXPECT_FALSE(feed(assembler, concat({imageFrame(0, 8), imageFrame(1, 8)}), &error));
    EXPECT_EQ(error.code, 10);
    EXPECT_EQ(error.message, "Image payload exceeded the session payload byte budget.");
  }
  {
    // The third frame is over the limit of two and is not counted.
    OstrelImageStreamAssembler assembler(244, 1000, 1000, 2);
    Error error;
    EXPECT_FALSE(feed(assembler, concat({imageFrame(0, 4), imageFrame(1, 4), imageFrame(2, 4)}), &error));
    EXPECT_EQ(error.code, 11);
    EXPECT_EQ(error.message, "Image endpoint exceeded the session frame budget.");
    EXPECT_EQ(assembler.frameCount(), 2u);
  }
  {
    OstrelImageStreamAssembler assembler(244);
    Error error;
    EXPECT_FALSE(assembler.consumeBytes(nullptr, 3, &error));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.message, "A nonempty chunk requires a byte buffer.");
  }
}

}  // namespace
}  // namespace ostrel
