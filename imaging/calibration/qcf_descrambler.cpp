#include "imaging/calibration/qcf_descrambler.h"

#include <bit>
#include <cstring>

namespace ostrel {
namespace {

// Eight key bytes at a time: byte b of the word is key byte k + b (the host is
// little-endian), and the bytes are added or subtracted lane by lane without
// carries between them.
static_assert(std::endian::native == std::endian::little);
constexpr std::size_t kLaneBytes = 8;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

std::uint64_t nextKeyWord(QCFKeystream& keystream) {
  std::uint64_t word = 0;
  for (std::size_t b = 0; b < kLaneBytes; ++b) word |= static_cast<std::uint64_t>(keystream.next()) << (8 * b);
  return word;
}

// Per-byte (x - y) mod 256 and (x + y) mod 256.
std::uint64_t subtractBytes(std::uint64_t x, std::uint64_t y) {
  return ((x | kHighBits) - (y & ~kHighBits)) ^ ((x ^ ~y) & kHighBits);
}
std::uint64_t addBytes(std::uint64_t x, std::uint64_t y) {
  return ((x & ~kHighBits) + (y & ~kHighBits)) ^ ((x ^ y) & kHighBits);
}

template <typename WordOperation, typename ByteOperation>
void applyKeystream(const std::uint8_t* in, std::uint8_t* out, std::size_t length, const OstrelDescramblerSeed& seed,
                    WordOperation word, ByteOperation byte) {
  QCFKeystream keystream(seed);
  std::size_t k = 0;
  for (; k + kLaneBytes <= length; k += kLaneBytes) {
    std::uint64_t value = 0;
    std::memcpy(&value, in + k, kLaneBytes);
    value = word(value, nextKeyWord(keystream));
    std::memcpy(out + k, &value, kLaneBytes);
  }
  for (; k < length; ++k) out[k] = byte(in[k], keystream.next());
}

}  // namespace

void descrambleQCFRecord(const std::uint8_t* stored, std::uint8_t* decoded, std::size_t length,
                         const OstrelDescramblerSeed& seed) {
  applyKeystream(stored, decoded, length, seed, subtractBytes,
                 [](std::uint8_t s, std::uint8_t key) { return static_cast<std::uint8_t>(s - key); });
}

void scrambleQCFRecord(const std::uint8_t* decoded, std::uint8_t* stored, std::size_t length,
                       const OstrelDescramblerSeed& seed) {
  applyKeystream(decoded, stored, length, seed, addBytes,
                 [](std::uint8_t d, std::uint8_t key) { return static_cast<std::uint8_t>(d + key); });
}

}  // namespace ostrel
