#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/calibration/known_profile_table.h"

namespace ostrel {

// The keystream of the calibration records: an xorshift128 generator reset to
// the seed at the start of every record, stepped once per payload byte; the
// low eight bits of each new w are the key byte. A stored byte is the decoded
// byte plus its key byte (mod 256).
class QCFKeystream {
 public:
  explicit QCFKeystream(const OstrelDescramblerSeed& seed) : x_(seed[0]), y_(seed[1]), z_(seed[2]), w_(seed[3]) {}

  std::uint8_t next() {
    const std::uint32_t t = x_ ^ (x_ << 11);
    x_ = y_;
    y_ = z_;
    z_ = w_;
    w_ = w_ ^ (w_ >> 19) ^ t ^ (t >> 8);
    return static_cast<std::uint8_t>(w_);
  }

 private:
  std::uint32_t x_, y_, z_, w_;
};

// decoded[k] = stored[k] - key[k] (mod 256).
void descrambleQCFRecord(const std::uint8_t* stored, std::uint8_t* decoded, std::size_t length,
                         const OstrelDescramblerSeed& seed);

// stored[k] = decoded[k] + key[k] (mod 256); the writer's inverse.
void scrambleQCFRecord(const std::uint8_t* decoded, std::uint8_t* stored, std::size_t length,
                       const OstrelDescramblerSeed& seed);

}  // namespace ostrel
