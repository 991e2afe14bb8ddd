/*
 * Checks the UTF-16 length of UTF-8 text against a table, and that the decoder accepts and refuses
 * the same entries.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

#include "common/unicode_text.h"

namespace ostrel {
namespace {

struct LengthCase {
  const char* what;
  std::string text;
  std::optional<std::size_t> units;  // nullopt: not well-formed
};

TEST(UTF16Length, CountsUnitsOfWellFormedTextAndRefusesWhatTheDecoderRefuses) {
  // In the four-byte case the two letters count one each and the emoji two, giving 4. Its literal
  // is split because a `b` straight after \x80 would be read as another hex digit.
  const LengthCase cases[] = {
      {"empty", "", 0},
      {"ASCII", "receiver_progress", 17},
      {"two-byte", "\xC3\xA9t\xC3\xA9", 3},
      {"three-byte", "\xE2\x80\x94", 1},
      {"four-byte counts two", "a\xF0\x9F\x98\x80" "b", 4},
      {"highest code point", "\xF4\x8F\xBF\xBF", 2},
      {"stray continuation", "\x80", std::nullopt},
      {"overlong", "\xC0\xAF", std::nullopt},
      {"surrogate", "\xED\xA0\x80", std::nullopt},
      {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
      {"cut short", "ok\xE2\x80", std::nullopt},
      {"bad continuation", "\xE2\x28\xA1", std::nullopt},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf16Length(c.text), c.units);
    EXPECT_EQ(decodeUTF8(c.text).has_value(), c.units.has_value());
  }
}

}  // namespace
}  // namespace ostrel
