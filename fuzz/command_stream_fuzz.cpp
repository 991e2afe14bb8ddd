// The command endpoint's stream parser with its request bookkeeping. The
// input is a small program of operations, run twice: once feeding each chunk
// whole, once byte by byte. Where a chunk is cut must never change which
// frames come out, which request each answers, or the failure.
//   op & 3 == 0: register a request (command from a short list, expected
//                length from the next byte: 255 = any length)
//   op & 3 == 1: set the reception-only latch
//   op & 3 == 2: checkpoint the receive budget
//   op & 3 == 3: feed the next (op >> 2) + 1 bytes of the input
#include <array>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "protocol/device_protocol.h"
#include "receiver/device/command_stream.h"

using namespace ostrel;

namespace {

constexpr std::array<std::uint32_t, 6> kCommands = {0x49, 0x4D, 0x72, 0x06, 0xB0, 0x90};

struct Outcome {
  std::vector<OstrelCommandFrame> frames;
  std::vector<std::uint64_t> generations;  // of the accepted registrations
  bool failed = false;
  int failureCode = 0;
  std::size_t pending = 0;
};

Outcome run(const std::uint8_t* data, std::size_t size, bool byteByByte) {
  Outcome outcome;
  // A small frame budget so the fuzzer meets it. The byte budget is judged
  // per chunk, so it stays out of reach here: it would tell the two runs apart.
  OstrelCommandStream stream(OstrelCommandStream::kDefaultMaximumStreamBytes, 64);
  const auto handler = [&](const OstrelCommandFrame& frame) { outcome.frames.push_back(frame); };
  fuzz::InputReader input(data, size);
  while (!input.empty() && !outcome.failed) {
    const std::uint8_t op = input.byte();
    switch (op & 3) {
      case 0: {
        const std::uint32_t command = kCommands[(op >> 2) % kCommands.size()];
        const std::uint8_t length = input.byte();
        const std::size_t expected = length == 255 ? OstrelCommandStream::kAnyPayloadLength : length;
        const std::uint64_t generation = stream.beginRequestCommand(command, expected, nullptr);
        if (generation != 0) outcome.generations.push_back(generation);
        break;
      }
      case 1:
        stream.setReceptionOnly(true);
        break;
      case 2:
        stream.checkpointReceiveBudget();
        break;
      case 3: {
        const auto chunk = input.bytes((op >> 2) + 1u);
        Error error;
        bool ok = true;
        if (byteByByte) {
          for (std::size_t i = 0; i < chunk.size() && ok; ++i) ok = stream.consumeBytes(&chunk[i], 1, handler, &error);
        } else {
          ok = stream.consumeBytes(chunk.data(), chunk.size(), handler, &error);
        }
        if (!ok) {
          fuzz::require(stream.failure() != nullptr && stream.failure()->code == error.code,
                        "a refused chunk reports the latched failure");
        }
        break;
      }
    }
    // A refused registration latches a failure too (a second open request
    // for one command could take a stale reply).
    if (stream.failure() != nullptr) {
      outcome.failed = true;
      outcome.failureCode = stream.failure()->code;
    }
  }
  outcome.pending = stream.pendingByteCount();
  return outcome;
}

void checkFrames(const Outcome& outcome) {
  std::vector<std::uint64_t> answered;
  for (const OstrelCommandFrame& frame : outcome.frames) {
    fuzz::require(frame.payload.size() <= protocol::kMaximumReceivedPayloadBytes, "no frame beyond the payload limit");
    fuzz::require(!protocol::isStatusCommand(frame.command) || frame.payload.size() == protocol::kStatusPayloadBytes,
                  "status frames carry four bytes");
    if (frame.requestGeneration == 0) continue;
    fuzz::require(frame.startedGeneration >= frame.requestGeneration,
                  "a frame answers only a request registered before its first byte");
    for (const std::uint64_t earlier : answered) {
      fuzz::require(earlier != frame.requestGeneration, "a request is answered once");
    }
    answered.push_back(frame.requestGeneration);
  }
}

bool sameFrames(const Outcome& a, const Outcome& b) {
  if (a.frames.size() != b.frames.size()) return false;
  for (std::size_t i = 0; i < a.frames.size(); ++i) {
    const OstrelCommandFrame& x = a.frames[i];
    const OstrelCommandFrame& y = b.frames[i];
    if (x.command != y.command || x.payload != y.payload || x.startedGeneration != y.startedGeneration ||
        x.requestGeneration != y.requestGeneration) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Outcome whole = run(data, size, false);
  const Outcome bytes = run(data, size, true);
  checkFrames(whole);
  fuzz::require(sameFrames(whole, bytes), "chunking does not change the frames");
  fuzz::require(whole.generations == bytes.generations, "chunking does not change the registrations");
  fuzz::require(whole.failed == bytes.failed && whole.failureCode == bytes.failureCode,
                "chunking does not change the failure");
  fuzz::require(whole.failed || whole.pending == bytes.pending, "chunking does not change what stays buffered");
  return 0;
}
