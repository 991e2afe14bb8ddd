// The payload decoder on arbitrary bytes: it either fails with an error in
// its own domain or returns a full image of 12-bit samples, and it succeeds
// only on a payload the structural check calls complete.
#include "common/digest.h"
#include "fuzz/fuzz_support.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "imaging/payload/image_decoder.h"
#include "imaging/payload/payload_validation.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes payload(data, size);
  Error error;
  const auto image = OstrelImageDecoder::decodePayload(payload, &error);
  if (!image) {
    fuzz::require(!error.message.empty(), "a failed decode explains itself");
    return 0;
  }
  fuzz::require(OstrelValidateImagePayloadSnapshot(payload, nullptr) == kImagePayloadComplete,
                "only a complete payload decodes");
  fuzz::require(image->width() == OstrelDecodedImage::kWidth && image->height() == OstrelDecodedImage::kHeight &&
                    image->samples().size() == OstrelDecodedImage::kSampleCount,
                "a decoded image has the sensor's geometry");
  for (const std::uint16_t sample : image->samples()) fuzz::require(sample <= 4095, "samples are 12-bit");
  return 0;
}
