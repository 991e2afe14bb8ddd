/*
 * Checks the digests against published vectors, a stream fed in pieces against the one-shot
 * function, and the test for digest text against wrong case, length and letters.
 */
#include <gtest/gtest.h>

#include "common/digest.h"

namespace ostrel {
namespace {

TEST(Digests, MatchKnownVectors) {
  EXPECT_EQ(lowercaseSHA256Hex(asBytes("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(lowercaseSHA256Hex(asBytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(lowercaseMD5Hex(asBytes("abc")), "900150983cd24fb0d6963f7d28e17f72");

  // The split makes the stream carry its state from one update to the next.
  SHA256Stream stream;
  stream.update(asBytes("a"));
  stream.update(asBytes("bc"));
  EXPECT_EQ(stream.finishLowercaseHex(), lowercaseSHA256Hex(asBytes("abc")));
}

TEST(Digests, RecogniseOnlyLowercaseSHA256Text) {
  const std::string good(64, 'a');
  EXPECT_TRUE(isLowercaseSHA256Hex(good));
  EXPECT_FALSE(isLowercaseSHA256Hex(std::string(64, 'A')));
  EXPECT_FALSE(isLowercaseSHA256Hex(std::string(63, 'a')));
  // The length is right and g is the first letter past the hex digits, so only the character check
  // can refuse it.
  EXPECT_FALSE(isLowercaseSHA256Hex(std::string(63, 'a') + "g"));
}

}  // namespace
}  // namespace ostrel
