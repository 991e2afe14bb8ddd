#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ostrel::display {

// The value of 0-based rank `rank` in the ascending order a histogram
// describes: the smallest bin whose cumulative count exceeds the rank.
// Nothing when the histogram holds no more than `rank` entries.
template <typename Count>
[[nodiscard]] std::optional<std::size_t> valueAtRank(std::span<const Count> histogram, std::uint64_t rank) {
  std::uint64_t cumulative = 0;
  for (std::size_t bin = 0; bin < histogram.size(); ++bin) {
    cumulative += histogram[bin];
    if (cumulative > rank) return bin;
  }
  return std::nullopt;
}

}  // namespace ostrel::display
