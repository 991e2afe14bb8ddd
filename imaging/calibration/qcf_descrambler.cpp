#include "imaging/calibration/qcf_descrambler.h"

namespace ostrel {

void descrambleQCFRecord(const std::uint8_t* stored, std::uint8_t* decoded, std::size_t length,
                         const OstrelDescramblerSeed& seed) {
  QCFKeystream keystream(seed);
  for (std::size_t k = 0; k < length; ++k) {
    decoded[k] = static_cast<std::uint8_t>(stored[k] - keystream.next());
  }
}

void scrambleQCFRecord(const std::uint8_t* decoded, std::uint8_t* stored, std::size_t length,
                       const OstrelDescramblerSeed& seed) {
  QCFKeystream keystream(seed);
  for (std::size_t k = 0; k < length; ++k) {
    stored[k] = static_cast<std::uint8_t>(decoded[k] + keystream.next());
  }
}

}  // namespace ostrel
