#include "tools/devtool/payload_input.h"

#include <fcntl.h>

#include <cstdio>

#include "common/small_file.h"
#include "imaging/payload/image_decoder.h"
#include "protocol/evidence_names.h"

namespace ostrel::devtool {

std::optional<DecodedPayloadFile> readAndDecodePayloadFile(const std::string& path, Error* error) {
  // Any size the studio would read, empty included: the decoder's own
  // answers at its limits are what the tool shows.
  std::optional<std::vector<std::uint8_t>> payload =
      readRegularFileAt(AT_FDCWD, path, 0, protocol::kImagePayloadByteLimit, error);
  if (!payload) return std::nullopt;
  std::shared_ptr<const OstrelDecodedImage> image = OstrelImageDecoder::decodePayload(*payload, error);
  if (image == nullptr) return std::nullopt;
  return DecodedPayloadFile{std::move(*payload), std::move(image)};
}

int reportFailure(const Error& error) {
  std::fprintf(stderr, "%s\n", error.debugString().c_str());
  return 1;
}

}  // namespace ostrel::devtool
