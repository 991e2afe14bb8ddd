// Decode speed of a realistic full-size payload, beside the same 12-bit image
// as lossless JPEG-LS decoded by CharLS (the standard codec one would otherwise
// use), on one core.

#include <benchmark/benchmark.h>

#include <charls/charls.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imaging/payload/image_decoder.h"
#include "imaging/payload/payload_validation.h"
#include "protocol/device_protocol.h"
#include "synthetic/payload/payload_encoder.h"
#include "synthetic/payload/phantoms.h"

namespace {

// For 950 x 1350 pixels this is 1.2825, the unit in which both decoders are rated.
constexpr double kMegapixelsPerImage =
    static_cast<double>(ostrel::protocol::kImageColumns * ostrel::protocol::kImageRows) / 1e6;

// One smooth phantom with noise, encoded once in both formats.
struct Inputs {
  std::vector<std::uint8_t> payload;
  std::vector<std::uint16_t> representable;
  std::vector<std::uint8_t> jpegLS;
};

const Inputs& inputs() {
  static const Inputs prepared = [] {
    Inputs result;
    ostrel::Error error;
    auto encoding = ostrel::fixtures::encodePayloadForImage(ostrel::fixtures::smoothPhantomWithNoise(), 400, &error);
    if (!encoding) {
      std::fprintf(stderr, "payload encoding failed: %s\n", error.debugString().c_str());
      std::abort();
    }
    result.payload = std::move(encoding->payload);
    // The JPEG-LS stream is made from the samples the payload encoder returned, not from the
    // phantom, so both decoders have the same image to produce.
    result.representable = std::move(encoding->samples);
    const charls::frame_info frame{ostrel::protocol::kImageColumns, ostrel::protocol::kImageRows, 12, 1};
    // The encoder is given bytes here, so each 16-bit sample is copied as two, in the host's byte
    // order.
    const std::vector<std::uint8_t> raw(
        reinterpret_cast<const std::uint8_t*>(result.representable.data()),
        reinterpret_cast<const std::uint8_t*>(result.representable.data()) + result.representable.size() * 2);
    result.jpegLS = charls::jpegls_encoder::encode(raw, frame);
    return result;
  }();
  return prepared;
}

void reportThroughput(benchmark::State& state, std::size_t encodedBytes) {
  // kIsRate divides the total by the measured time: 100 iterations in 2 seconds give 1.2825 * 100
  // / 2 = 64.125 MP/s.
  state.counters["MP/s"] =
      benchmark::Counter(kMegapixelsPerImage * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["encoded_bytes"] = static_cast<double>(encodedBytes);
}

void BM_PayloadValidateAndDecode(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    ostrel::Error error;
    const int validation = ostrel::OstrelValidateImagePayloadSnapshot(in.payload, &error);
    auto image = ostrel::OstrelImageDecoder::decodePayload(in.payload, &error);
    // Validation has passed only when it returns exactly 1. Both calls are timed, so the rate
    // covers checking and decoding together.
    if (validation != 1 || image == nullptr) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(image);
  }
  reportThroughput(state, in.payload.size());
}
BENCHMARK(BM_PayloadValidateAndDecode)->Unit(benchmark::kMillisecond);

void BM_CharLSDecodeSameImage(benchmark::State& state) {
  const Inputs& in = inputs();
  std::vector<std::uint16_t> destination(in.representable.size());
  for (auto _ : state) {
    // The argument true makes the constructor read the header, which has to happen before decode.
    // A new decoder is made for each pass, so that reading is timed too.
    charls::jpegls_decoder decoder(in.jpegLS, true);
    decoder.decode(destination);
    benchmark::DoNotOptimize(destination.data());
  }
  // Compared once, after the loop, so the check is not timed. Exact equality can be asked for
  // because the stream is lossless.
  if (destination != in.representable) state.SkipWithError("CharLS did not reproduce the image");
  reportThroughput(state, in.jpegLS.size());
}
BENCHMARK(BM_CharLSDecodeSameImage)->Unit(benchmark::kMillisecond);

}  // namespace
