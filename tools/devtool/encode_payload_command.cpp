// encode-payload <raw-u16le-in> <payload-out>: the payload of the representable
// image nearest to a raw 950 x 1350 target (little-endian 16-bit samples;
// values above 4095 count as 4095).

#include <cstdio>
#include <string>
#include <vector>

#include "common/small_file.h"
#include "protocol/device_protocol.h"
#include "synthetic/payload/payload_encoder.h"
#include "tools/devtool/commands.h"
#include "tools/devtool/new_output_file.h"

namespace ostrel::devtool {
namespace {

// 950 x 1350 samples of two bytes make 2,565,000 bytes. The figure serves both as the read limit
// and as the exact size required.
constexpr std::size_t kRawImageBytes = protocol::kImageColumns * protocol::kImageRows * 2;
// 25 degrees Celsius in the header's quarter degrees.
constexpr std::uint16_t kTemperatureCode = 100;

}  // namespace

int encodePayloadCommand(CommandArguments arguments) {
  if (arguments.size() != 2) {
    std::fputs("usage: ostrel-devtool encode-payload <raw-u16le-in> <payload-out>\n", stderr);
    return 64;
  }
  Error error;
  const std::optional<std::vector<std::uint8_t>> raw = readSmallRegularFile(arguments[0], kRawImageBytes, &error);
  if (!raw) {
    std::fprintf(stderr, "%s\n", error.description().c_str());
    return 1;
  }
  // The read above takes the size as a limit, so a shorter file can still arrive here. The loop
  // below indexes the bytes by the full image size and would run past the end of such a file.
  if (raw->size() != kRawImageBytes) {
    std::fprintf(stderr, "The input must hold exactly %zu bytes (950 x 1350 16-bit samples).\n", kRawImageBytes);
    return 1;
  }
  std::vector<std::uint16_t> target(kRawImageBytes / 2);
  for (std::size_t i = 0; i < target.size(); ++i) {
    // The low byte comes first: the bytes 0x34 0x12 give 0x1234. Putting the sample together by
    // shifts makes the result independent of the host's byte order.
    target[i] = static_cast<std::uint16_t>((*raw)[2 * i] | ((*raw)[2 * i + 1] << 8));
  }
  const std::optional<fixtures::RepresentableEncoding> encoding =
      fixtures::encodePayloadForImage(target, kTemperatureCode, &error);
  if (!encoding) {
    std::fprintf(stderr, "%s\n", error.description().c_str());
    return 1;
  }
  // Reached only with a finished encoding, so a failed one leaves no output file behind.
  if (!writeNewFile(arguments[1], encoding->payload, &error)) {
    std::fprintf(stderr, "%s\n", error.debugString().c_str());
    return 1;
  }
  return 0;
}

}  // namespace ostrel::devtool
