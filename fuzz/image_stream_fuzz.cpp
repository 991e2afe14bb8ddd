// The image endpoint's stream assembler, wireless and docked. The stream is
// fed in the chunk sizes the input chooses and again byte by byte; both must
// end the same way with the same payload, and the payload must be exactly the
// data frames' bytes.
//   byte 0: bit 0 docked (opaque sequence words), bits 1-7 a chunk-size seed
//   rest:   the stream
#include <vector>

#include "common/digest.h"
#include "fuzz/fuzz_support.h"
#include "protocol/device_protocol.h"
#include "protocol/little_endian.h"
#include "receiver/device/image_stream_assembler.h"

using namespace ostrel;

namespace {

// Small budgets so the fuzzer meets them; the stream budget is judged per
// chunk, so it stays out of reach (it would tell the two runs apart).
constexpr std::uint32_t kFramePayloadLimit = protocol::kImageFramePayloadLimit;
constexpr std::size_t kPayloadBudget = 4096;
constexpr std::size_t kFrameBudget = 48;

struct Outcome {
  bool consumed = true;
  bool finished = false;
  int failureCode = 0;
  std::vector<std::uint8_t> payload;
  std::size_t frames = 0;
  bool terminal = false;
};

Outcome run(bool docked, Bytes stream, unsigned chunkSeed) {
  OstrelImageStreamAssembler assembler(kFramePayloadLimit, protocol::kMaximumImageStreamBytes, kPayloadBudget,
                                       kFrameBudget, docked);
  Outcome outcome;
  Error error;
  std::size_t offset = 0;
  unsigned step = chunkSeed;
  while (offset < stream.size() && outcome.consumed) {
    const std::size_t chunk = chunkSeed == 0 ? 1 : std::min<std::size_t>(stream.size() - offset, step % 97 + 1);
    step = step * 33 + 7;
    outcome.consumed = assembler.consumeBytes(stream.data() + offset, chunk, &error);
    offset += chunk;
  }
  outcome.finished = outcome.consumed && assembler.finishWithError(&error);
  if (!outcome.finished) {
    fuzz::require(assembler.failure() != nullptr && assembler.failure()->code == error.code,
                  "a refusal reports the latched failure");
    outcome.failureCode = error.code;
  }
  const SharedBytes payload = assembler.payload();
  outcome.payload.assign(payload.data(), payload.data() + payload.size());
  fuzz::require(outcome.payload.size() == assembler.payloadLength(), "the payload view has the payload's length");
  outcome.frames = assembler.frameCount();
  outcome.terminal = assembler.terminalSeen();
  return outcome;
}

// The payload a correct assembler keeps: the data frames before the first
// fault, in order. Used only for streams the assembler accepted.
std::vector<std::uint8_t> expectedPayload(Bytes stream) {
  std::vector<std::uint8_t> payload;
  std::size_t offset = 0;
  while (stream.size() - offset >= protocol::kImageFrameHeaderBytes) {
    const std::uint32_t length = protocol::readLittleEndian32(stream.data() + offset + 4);
    offset += protocol::kImageFrameHeaderBytes;
    if (length == 0) break;
    payload.insert(payload.end(), stream.data() + offset, stream.data() + offset + length);
    offset += length;
  }
  return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const std::uint8_t mode = input.byte();
  const bool docked = (mode & 1) != 0;
  const Bytes stream = input.rest();

  const Outcome chunked = run(docked, stream, (mode >> 1) | 1u);
  const Outcome single = run(docked, stream, 0);
  fuzz::require(chunked.finished == single.finished && chunked.failureCode == single.failureCode,
                "chunking does not change how the stream ends");
  fuzz::require(chunked.payload == single.payload && chunked.frames == single.frames,
                "chunking does not change the payload");
  fuzz::require(chunked.payload.size() <= kPayloadBudget && chunked.frames <= kFrameBudget, "the budgets hold");
  fuzz::require(chunked.payload.size() % 4 == 0, "the payload is whole words");
  if (chunked.finished) {
    fuzz::require(chunked.terminal && chunked.frames > 0, "a clean end has data and the terminal frame");
    fuzz::require(chunked.payload == expectedPayload(stream), "the payload is the data frames' bytes");
  }
  return 0;
}
