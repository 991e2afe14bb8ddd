#include <vector>

#include <gtest/gtest.h>

#include "imaging/calibration/qcf_descrambler.h"

namespace ostrel {
namespace {

// Marsaglia's published xorshift128 sequence for his example seed begins
// 3701687786, 458299110, 2500872618: key bytes 0xEA, 0xE6, 0xAA.
TEST(QCFDescrambler, FollowsTheXorshift128SequenceAndRestartsPerRecord) {
  const OstrelDescramblerSeed seed = {123456789u, 362436069u, 521288629u, 88675123u};
  // Lengths around the eight-byte lanes, so that every key byte is checked in
  // both the word path and the byte tail.
  for (const std::size_t length : {3u, 8u, 19u}) {
    std::vector<std::uint8_t> stored(length, 0x10);
    std::vector<std::uint8_t> decoded(length);
    descrambleQCFRecord(stored.data(), decoded.data(), length, seed);
    EXPECT_EQ(decoded[0], static_cast<std::uint8_t>(0x10 - 0xEA));
    EXPECT_EQ(decoded[1], static_cast<std::uint8_t>(0x10 - 0xE6));
    EXPECT_EQ(decoded[2], static_cast<std::uint8_t>(0x10 - 0xAA));

    QCFKeystream keystream(seed);
    std::vector<std::uint8_t> scrambled(length);
    scrambleQCFRecord(decoded.data(), scrambled.data(), length, seed);
    EXPECT_EQ(scrambled, stored);
    for (std::size_t k = 0; k < length; ++k) {
      ASSERT_EQ(decoded[k], static_cast<std::uint8_t>(0x10 - keystream.next())) << length << " " << k;
    }
  }
}

}  // namespace
}  // namespace ostrel
