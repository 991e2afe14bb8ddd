/*
 * Checks conversion between seconds since the epoch and UTC text in both directions, with
 * 1797379200 used for each.
 */
#include <gtest/gtest.h>

#include "common/timestamp.h"

namespace ostrel {
namespace {

TEST(UTCTimestamps, FormatIsTwentyCharacters) {
  EXPECT_EQ(formatUTCTimestamp(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(formatUTCTimestamp(1797379200), "2026-12-16T00:00:00Z");
  EXPECT_EQ(currentUTCTimestamp().size(), kUTCTimestampLength);
}

TEST(UTCTimestamps, ParserAcceptsOnlyTextThatFormatsBack) {
  EXPECT_EQ(parseUTCTimestamp("2026-12-16T00:00:00Z"), 1797379200);
  // The last second of a leap day, one before 1709251200, which is the start of 1 March.
  EXPECT_EQ(parseUTCTimestamp("2024-02-29T23:59:59Z"), 1709251199);
  // Among these, 29 February fails because 2025 is no leap year, and second 60 because leap
  // seconds are not accepted.
  for (const char* bad : {"2026-12-16T00:00:00", "2026-12-16T00:00:00.000Z", "2026-12-16 00:00:00Z",
                          "2025-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-12-16T24:00:00Z",
                          "2026-12-16T23:59:60Z", "2026-12-16T00:00:00z", "+026-12-16T00:00:00Z", ""}) {
    EXPECT_EQ(parseUTCTimestamp(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace ostrel
