#pragma once

#include <memory>
#include <string_view>

#include "common/digest.h"
#include "common/error.h"
#include "imaging/payload/decoded_image.h"

namespace ostrel {

inline constexpr std::string_view OstrelImageDecoderErrorDomain = "OstrelImageDecoderErrorDomain";

// Payloads of this size or more cannot be a complete image (1350 records of at
// most 2628 bytes).
inline constexpr std::size_t kImagePayloadMaximumBytes = 3'547'800;

// Turns one complete image payload into the sensor's raw 950 x 1350 12-bit
// pixels, bit for bit. Fails with the first fault in payload order and keeps
// nothing of a failed decode. Nothing of `payload` is kept after the call.
class OstrelImageDecoder {
 public:
  OstrelImageDecoder() = delete;

  static std::shared_ptr<const OstrelDecodedImage> decodePayload(Bytes payload, Error* error);
};

}  // namespace ostrel
