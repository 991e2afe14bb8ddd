/*
 * Decodes UTF-8 strictly and tests single code points against the control and format ranges. One
 * template walks the bytes and passes each checked code point to a callback, which either collects
 * it or counts its UTF-16 units. The callback may already have run when a later sequence proves
 * ill-formed, so callers discard what they gathered on false.
 */
#include "common/unicode_text.h"

#include <array>
#include <utility>

namespace ostrel {

namespace {

constexpr char32_t kLastBasicPlaneCodePoint = 0xFFFF;

// Hands each code point of well-formed UTF-8 to `visit`, in order; false at
// the first ill-formed sequence.
template <class Visit>
bool forEachCodePoint(std::string_view text, Visit visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      length = 1, value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text stops here, before the loop below could read past
    // it.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto continuation = static_cast<unsigned char>(text[i + k]);
      if ((continuation & 0xC0) != 0x80) return false;
      // Each continuation byte appends six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      value = (value << 6) | (continuation & 0x3F);
    }
    // `minimum` catches overlong forms: C0 80 has valid bit patterns but decodes to 0, below 0x80.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    visit(value);
    i += length;
  }
  return true;
}

}  // namespace

std::optional<std::u32string> decodeUTF8(std::string_view text) {
  std::u32string codePoints;
  // A code point takes at least one byte, so the byte count is an upper bound and push_back never
  // reallocates.
  codePoints.reserve(text.size());
  if (!forEachCodePoint(text, [&codePoints](char32_t value) { codePoints.push_back(value); })) return std::nullopt;
  return codePoints;
}

std::optional<std::size_t> utf16Length(std::string_view text) {
  std::size_t units = 0;
  const bool wellFormed =
      forEachCodePoint(text, [&units](char32_t value) { units += value > kLastBasicPlaneCodePoint ? 2 : 1; });
  if (!wellFormed) return std::nullopt;
  return units;
}

bool isValidUTF8(std::string_view text) { return decodeUTF8(text).has_value(); }

bool isControlOrFormatCharacter(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;  // Cc
  // Cf, as of Unicode 15.
  static constexpr std::array<std::pair<char32_t, char32_t>, 21> kFormat = {{
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  }};
  // Both ends are inclusive; a lone character is a pair of equal values.
  for (const auto& [first, last] : kFormat) {
    if (c >= first && c <= last) return true;
  }
  return false;
}

}  // namespace ostrel
