#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// A freshly generated random UUID as 36 lower-case characters
// ("8-4-4-4-12" hexadecimal groups).
std::string newLowercaseUUID();

// True for 36 characters in that form, either case.
[[nodiscard]] bool isUUIDText(std::string_view text);

}  // namespace ostrel
