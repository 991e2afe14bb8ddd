// decode-payload <payload-in> <raw-u16le-out>: the decoder's raw samples,
// little-endian 16-bit, row-major; the decoder's message on failure.

#include <cstdio>
#include <vector>

#include "common/small_file.h"
#include "imaging/payload/image_decoder.h"
#include "tools/devtool/commands.h"
#include "tools/devtool/new_output_file.h"

namespace ostrel::devtool {

int decodePayloadCommand(CommandArguments arguments) {
  if (arguments.size() != 2) {
    std::fputs("usage: ostrel-devtool decode-payload <payload-in> <raw-u16le-out>\n", stderr);
    return 64;
  }
  Error error;
  // One byte above the largest payload, so that the decoder itself reports an
  // oversized one.
  const std::optional<std::vector<std::uint8_t>> payload =
      readSmallRegularFile(arguments[0], kImagePayloadMaximumBytes + 1, &error);
  if (!payload) {
    std::fprintf(stderr, "%s\n", error.description().c_str());
    return 1;
  }
  const std::shared_ptr<const OstrelDecodedImage> image = OstrelImageDecoder::decodePayload(*payload, &error);
  if (image == nullptr) {
    std::fprintf(stderr, "%s\n", error.description().c_str());
    return 1;
  }
  if (!writeNewFile(arguments[1], image->pixelData(), &error)) {
    std::fprintf(stderr, "%s\n", error.debugString().c_str());
    return 1;
  }
  return 0;
}

}  // namespace ostrel::devtool
