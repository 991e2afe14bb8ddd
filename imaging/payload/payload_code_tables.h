#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace ostrel::payload_code {

// The sensor's adaptive variable-length code: twelve parameters k, each with
// an escape threshold T, a unary limit L = T / 2^k and an escape width E (the
// number of bits of 4095 - T).
inline constexpr unsigned kParameterCount = 12;
inline constexpr unsigned kContextCount = 12;
inline constexpr unsigned kLargestParameter = 11;
inline constexpr std::uint32_t kMaximumCodeValue = 4095;

struct Parameter {
  std::uint32_t threshold;    // T
  std::uint32_t unaryLimit;   // L
  std::uint32_t escapeWidth;  // E
};

constexpr Parameter makeParameter(unsigned k) {
  const std::uint32_t step = 1u << k;
  const std::uint32_t threshold = 10 * step < 4096 - step ? 10 * step : 4096 - step;
  return Parameter{threshold, threshold / step,
                   static_cast<std::uint32_t>(std::bit_width(kMaximumCodeValue - threshold))};
}

inline constexpr std::array<Parameter, kParameterCount> kParameters = [] {
  std::array<Parameter, kParameterCount> table{};
  for (unsigned k = 0; k < kParameterCount; ++k) table[k] = makeParameter(k);
  return table;
}();

// The context a code value sets for the next one: 0 for 0, else its number of
// significant bits, at most 11.
constexpr unsigned contextOf(std::uint32_t codeValue) {
  const auto bits = static_cast<unsigned>(std::bit_width(codeValue));
  return bits < kLargestParameter ? bits : kLargestParameter;
}

// Bits parameter k spends on `codeValue` (0..4095).
constexpr std::uint32_t codeLength(unsigned k, std::uint32_t codeValue) {
  const Parameter& p = kParameters[k];
  if (codeValue < p.threshold) return (codeValue >> k) + 1 + k;
  return p.unaryLimit + p.escapeWidth;
}

// Statistics carried from row to row for a whole payload: what each parameter
// would have spent per context, the parameter in use per context and the
// growing block size.
struct AdaptiveState {
  static constexpr std::uint32_t kHalvingCost = 1025;
  static constexpr std::uint32_t kGrowthPeriod = 1023;
  static constexpr std::uint8_t kMaximumBlockExponent = 7;

  std::array<std::array<std::uint32_t, kParameterCount>, kContextCount> cost{};
  std::array<std::uint8_t, kContextCount> chosen = [] {
    std::array<std::uint8_t, kContextCount> initial{};
    initial.fill(kLargestParameter);
    return initial;
  }();
  std::uint32_t blockUpdates = 0;
  std::uint8_t blockExponent = 0;

  void update(unsigned context, std::uint32_t codeValue) {
    std::array<std::uint32_t, kParameterCount>& costs = cost[context];
    unsigned best = kLargestParameter;
    // From the largest parameter down, replacing only on a strictly smaller
    // cost, so that ties keep the larger parameter.
    for (unsigned k = kParameterCount; k-- > 0;) {
      costs[k] += codeLength(k, codeValue);
      if (costs[k] < costs[best]) best = k;
    }
    chosen[context] = static_cast<std::uint8_t>(best);
    if (costs[best] >= kHalvingCost) {
      for (std::uint32_t& c : costs) c >>= 1;
    }
  }

  // Counts one block-end update; returns the new block length.
  std::uint32_t countBlockUpdate() {
    ++blockUpdates;
    if (blockUpdates % kGrowthPeriod == 0 && blockExponent < kMaximumBlockExponent) ++blockExponent;
    return 1u << blockExponent;
  }
};

static_assert(kParameters[8].threshold == 2560 && kParameters[8].unaryLimit == 10 && kParameters[8].escapeWidth == 11);
static_assert(kParameters[9].threshold == 3584 && kParameters[9].unaryLimit == 7 && kParameters[9].escapeWidth == 9);
static_assert(kParameters[10].threshold == 3072 && kParameters[10].unaryLimit == 3 &&
              kParameters[10].escapeWidth == 10);
static_assert(kParameters[11].threshold == 2048 && kParameters[11].unaryLimit == 1 &&
              kParameters[11].escapeWidth == 11);
static_assert(kParameters[0].threshold == 10 && kParameters[0].unaryLimit == 10 && kParameters[0].escapeWidth == 12);

}  // namespace ostrel::payload_code
