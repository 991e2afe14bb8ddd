#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "imaging/payload/decoded_image.h"

namespace ostrel::devtool {

// A payload file as read from disk and the image it decodes to.
struct DecodedPayloadFile {
  std::vector<std::uint8_t> payload;
  std::shared_ptr<const OstrelDecodedImage> image;
};

// Reads a payload file of 0 to 16,777,216 bytes and decodes it, so that the
// decoder itself names an empty, incomplete or oversized payload.
[[nodiscard]] std::optional<DecodedPayloadFile> readAndDecodePayloadFile(const std::string& path, Error* error);

// Prints the error for a developer (domain, code, message, cause) and returns
// the tools' failure status.
int reportFailure(const Error& error);

}  // namespace ostrel::devtool
