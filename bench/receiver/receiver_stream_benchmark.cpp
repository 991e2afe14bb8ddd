// The receiver's own work on one image stream: assembling the endpoint 0x82
// stream (raw copy kept, frames parsed, payload concatenated) in reads of 1,
// 252 and 4096 bytes plus the payload validation, the whole endpoint reader
// (its thread, lock, telemetry and snapshots) on a stream served by a fake
// pipe, and the cost of one reader snapshot. A memcpy of the same stream is
// the limit to compare with. Each runs on a half-size and a full-size image,
// so the growth with the image's size shows.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "imaging/payload/payload_validation.h"
#include "receiver/device/endpoint_capture.h"
#include "receiver/device/image_stream_assembler.h"
#include "receiver/device/shared_bytes.h"
#include "synthetic/payload/payload_encoder.h"

namespace ostrel {
namespace {

constexpr std::size_t kFramePayload = 244;

struct StreamFixture {
  std::vector<std::uint8_t> payload;
  std::vector<std::uint8_t> stream;
};

std::vector<std::uint8_t> frameStream(const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> stream;
  stream.reserve(payload.size() + payload.size() / kFramePayload * 8 + 64);
  auto put32 = [&](std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) stream.push_back(static_cast<std::uint8_t>(value >> shift));
  };
  std::uint32_t sequence = 0;
  for (std::size_t offset = 0; offset < payload.size(); offset += kFramePayload) {
    const std::size_t length = std::min(kFramePayload, payload.size() - offset);
    put32(sequence++);
    put32(static_cast<std::uint32_t>(length));
    stream.insert(stream.end(), payload.begin() + static_cast<long>(offset),
                  payload.begin() + static_cast<long>(offset + length));
  }
  put32(0);
  put32(0);
  return stream;
}

// A full-size payload of uniform noise (the least compressible image, so the
// longest stream: about 1.4 MB); the half-size one is its first 675 rows, cut
// at a record boundary (a multiple of four bytes, as frames need).
const StreamFixture& fixture(bool full) {
  static const std::vector<std::uint8_t> fullPayload = [] {
    std::mt19937 random(1);
    std::vector<std::uint16_t> noise(fixtures::kPayloadWidth * fixtures::kPayloadHeight);
    for (std::uint16_t& sample : noise) sample = static_cast<std::uint16_t>(random() % 4096);
    const auto encoding = fixtures::encodePayloadForImage(noise, 100, nullptr);
    return encoding ? encoding->payload : std::vector<std::uint8_t>();
  }();
  static const StreamFixture fullFixture{fullPayload, frameStream(fullPayload)};
  static const StreamFixture halfFixture = [] {
    std::size_t offset = 0;
    for (int row = 0; row < 675 && offset + 8 <= fullPayload.size(); ++row) {
      offset += static_cast<std::size_t>(fullPayload[offset + 6] | fullPayload[offset + 7] << 8);
    }
    std::vector<std::uint8_t> half(fullPayload.begin(), fullPayload.begin() + static_cast<long>(offset));
    return StreamFixture{half, frameStream(half)};
  }();
  return full ? fullFixture : halfFixture;
}

void setCounters(benchmark::State& state, const StreamFixture& data) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.stream.size()));
  state.counters["streamBytes"] = static_cast<double>(data.stream.size());
}

// The limit: one copy of the stream.
void BM_MemcpyStream(benchmark::State& state) {
  const StreamFixture& data = fixture(state.range(0) != 0);
  std::vector<std::uint8_t> copy(data.stream.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), data.stream.data(), data.stream.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  setCounters(state, data);
}

// The same copy into memory fresh from the system, as every new reader's
// stream and payload are: the first touch of each page is paid here too.
void BM_MemcpyStreamIntoFreshMemory(benchmark::State& state) {
  const StreamFixture& data = fixture(state.range(0) != 0);
  for (auto _ : state) {
    auto copy = std::make_shared_for_overwrite<std::uint8_t[]>(OstrelEndpointCapture::kReservedStreamBytes);
    std::memcpy(copy.get(), data.stream.data(), data.stream.size());
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
  }
  setCounters(state, data);
}

// What the reader does with each read, without the thread: keep the raw
// bytes, feed the assembler; then validate the payload once.
void BM_AssembleAndValidate(benchmark::State& state) {
  const std::size_t readSize = static_cast<std::size_t>(state.range(0));
  const StreamFixture& data = fixture(state.range(1) != 0);
  for (auto _ : state) {
    AppendOnlyBytes raw;
    OstrelImageStreamAssembler assembler(OstrelImageFramePayloadLimit);
    for (std::size_t offset = 0; offset < data.stream.size(); offset += readSize) {
      const std::size_t length = std::min(readSize, data.stream.size() - offset);
      raw.append(data.stream.data() + offset, length);
      if (!assembler.consumeBytes(data.stream.data() + offset, length, nullptr)) state.SkipWithError("stream refused");
    }
    if (!assembler.finishWithError(nullptr)) state.SkipWithError("stream incomplete");
    const SharedBytes payload = assembler.payload();
    benchmark::DoNotOptimize(OstrelValidateImagePayloadSnapshot(payload.bytes(), nullptr));
  }
  setCounters(state, data);
}

// Serves a stream in 4096-byte reads, then the quiet time-out that follows.
class StreamPipe final : public OstrelLinkCheckPipe {
 public:
  explicit StreamPipe(const std::vector<std::uint8_t>& stream) : stream_(stream) {}
  std::uint8_t endpointAddress() const override { return 0x82; }
  bool sendIORequestWithData(std::span<std::uint8_t> data, std::size_t* transferred, double, Error* error) override {
    const std::size_t length = std::min(data.size(), stream_.size() - offset_);
    std::memcpy(data.data(), stream_.data() + offset_, length);
    offset_ += length;
    *transferred = length;
    if (length > 0) return true;
    return failUSBHost(error, USBHostErrorCode::Timeout);
  }

 private:
  const std::vector<std::uint8_t>& stream_;
  std::size_t offset_ = 0;
};

class NoInterface final : public OstrelLinkCheckInterface {
 public:
  bool selectAlternateSetting(std::uint8_t, Error*) override { return true; }
  std::shared_ptr<OstrelLinkCheckPipe> copyPipeWithAddress(std::uint8_t, Error*) override { return nullptr; }
  void destroy() override {}
};

// The whole reader on 4096-byte reads: its thread (started and joined), lock,
// telemetry, raw stream and assembler, then the final snapshot and the
// payload validation, as a capture ends a transfer.
void BM_EndpointReaderFullStream(benchmark::State& state) {
  const StreamFixture& data = fixture(state.range(0) != 0);
  SystemClock clock;
  NoInterface interface;
  for (auto _ : state) {
    auto reader = std::make_unique<OstrelEndpointCapture>(interface, std::make_shared<StreamPipe>(data.stream), clock);
    if (!reader->startWithError(nullptr)) state.SkipWithError("reader did not start");
    reader->waitUntilStopped();
    const auto snapshot = reader->immutableSnapshot();
    if (!snapshot->complete) state.SkipWithError("stream incomplete");
    benchmark::DoNotOptimize(OstrelValidateImagePayloadSnapshot(snapshot->imagePayload.bytes(), nullptr));
  }
  setCounters(state, data);
}

// One snapshot of a reader that holds a whole stream.
void BM_EndpointReaderSnapshot(benchmark::State& state) {
  const StreamFixture& data = fixture(state.range(0) != 0);
  SystemClock clock;
  NoInterface interface;
  OstrelEndpointCapture reader(interface, std::make_shared<StreamPipe>(data.stream), clock);
  if (!reader.startWithError(nullptr)) state.SkipWithError("reader did not start");
  reader.waitUntilStopped();
  for (auto _ : state) benchmark::DoNotOptimize(reader.immutableSnapshot());
  state.counters["streamBytes"] = static_cast<double>(data.stream.size());
}

BENCHMARK(BM_MemcpyStream)->ArgName("full")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyStreamIntoFreshMemory)->ArgName("full")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssembleAndValidate)
    ->ArgNames({"read", "full"})
    ->ArgsProduct({{1, 252, 4096}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EndpointReaderFullStream)->ArgName("full")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EndpointReaderSnapshot)->ArgName("full")->Arg(0)->Arg(1);

}  // namespace
}  // namespace ostrel
