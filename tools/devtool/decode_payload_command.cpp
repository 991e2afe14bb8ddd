// decode-payload <payload-in> <raw-u16le-out>: the decoder's raw samples,
// little-endian 16-bit, row-major; the decoder's message on failure.

#include <cstdio>

#include "tools/devtool/commands.h"
#include "tools/devtool/new_output_file.h"
#include "tools/devtool/payload_input.h"

namespace ostrel::devtool {

int decodePayloadCommand(CommandArguments arguments) {
  if (arguments.size() != 2) {
    std::fputs("usage: ostrel-devtool decode-payload <payload-in> <raw-u16le-out>\n", stderr);
    return 64;
  }
  Error error;
  const std::optional<DecodedPayloadFile> decoded = readAndDecodePayloadFile(arguments[0], &error);
  if (!decoded) return reportFailure(error);
  if (!writeNewFile(arguments[1], decoded->image->pixelData(), &error)) return reportFailure(error);
  return 0;
}

}  // namespace ostrel::devtool
