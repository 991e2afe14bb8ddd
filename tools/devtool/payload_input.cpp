#include "tools/devtool/payload_input.h"

#include <cstdio>

#include "common/small_file.h"
#include "imaging/payload/image_decoder.h"

namespace ostrel::devtool {

std::optional<DecodedPayloadFile> readAndDecodePayloadFile(const std::string& path, Error* error) {
  std::optional<std::vector<std::uint8_t>> payload = readSmallRegularFile(path, kImagePayloadMaximumBytes + 1, error);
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
