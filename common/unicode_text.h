#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The code points of well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF), or nullopt.
[[nodiscard]] std::optional<std::u32string> decodeUTF8(std::string_view text);

[[nodiscard]] bool isValidUTF8(std::string_view text);

// The length in UTF-16 code units of well-formed UTF-8 (a code point above
// U+FFFF counts two), or nullopt; allocates nothing.
[[nodiscard]] std::optional<std::size_t> utf16Length(std::string_view text);

// Unicode general categories Cc (controls) and Cf (format characters such as
// bidirectional overrides and zero-width joiners), which must never appear in
// names that reach a file system or a person's screen.
[[nodiscard]] bool isControlOrFormatCharacter(char32_t codePoint);

}  // namespace ostrel
