#include "receiver/device/shared_bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

// A view taken earlier must keep its bytes while the buffer appends and moves
// to larger storage: readers on other threads rely on it.
TEST(AppendOnlyBytes, ViewsStayUnchangedAcrossAppendsAndGrowth) {
  AppendOnlyBytes buffer;
  std::vector<std::uint8_t> expected;
  std::vector<std::pair<SharedBytes, std::vector<std::uint8_t>>> views;
  for (int round = 0; round < 40; ++round) {
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(round) * 1700 + 1, static_cast<std::uint8_t>(round));
    buffer.append(chunk);
    expected.insert(expected.end(), chunk.begin(), chunk.end());
    views.emplace_back(buffer.view(), expected);
  }
  for (const auto& [view, contents] : views) EXPECT_EQ(view.toVector(), contents);
  EXPECT_EQ(buffer.prefix(3).toVector(), (std::vector<std::uint8_t>{0, 1, 1}));
  EXPECT_TRUE(AppendOnlyBytes().view().empty());
  EXPECT_EQ(SharedBytes::copyOf(expected).toVector(), expected);
}

}  // namespace
}  // namespace ostrel
