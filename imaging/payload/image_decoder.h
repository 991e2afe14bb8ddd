#pragma once

#include <memory>
#include <string_view>

#include "common/digest.h"
#include "common/error.h"
#include "imaging/payload/decoded_image.h"

namespace ostrel {

inline constexpr std::string_view OstrelImageDecoderErrorDomain = "OstrelImageDecoderErrorDomain";

// Why a payload did not decode, each at the first row that shows it.
enum class OstrelImageDecoderErrorCode : int {
  NotACompleteImage = 1,  // oversized, or not exactly 1,350 complete valid records
  InvalidWordCount = 2,   // a record length the compressed words cannot have
  TruncatedCodeword = 3,  // a codeword runs past the row's words
  CodeValueTooLarge = 4,  // a code value above 4095
  InvalidPadding = 5,     // more than 31 bits, or set bits, after the last codeword
  SeedOutOfRange = 6,     // a row seed of 4096 or more
};

template <>
struct ErrorDomainOf<OstrelImageDecoderErrorCode> {
  static constexpr std::string_view name = OstrelImageDecoderErrorDomain;
};

// Payloads of this size or more cannot be a complete image (1350 records of at
// most 2628 bytes).
inline constexpr std::size_t kImagePayloadMaximumBytes = 3'547'800;

// Turns one complete image payload into the sensor's raw 950 x 1350 12-bit
// pixels, bit for bit. Fails with the first fault in payload order and keeps
// nothing of a failed decode. Nothing of `payload` is kept after the call.
class OstrelImageDecoder {
 public:
  OstrelImageDecoder() = delete;

  [[nodiscard]] static std::shared_ptr<const OstrelDecodedImage> decodePayload(Bytes payload, Error* error);
};

}  // namespace ostrel
