#pragma once

// Short person-facing texts made from a printf format, the form in which the
// workspace's texts are written down.

#include <array>
#include <cstdio>
#include <string>

namespace ostrel::studio {

// `format` with `arguments`, cut to 255 bytes (every text of the workspace is
// far shorter).
template <typename... Arguments>
std::string formatted(const char* format, Arguments... arguments) {
  std::array<char, 256> text{};
  std::snprintf(text.data(), text.size(), format, arguments...);
  return text.data();
}

}  // namespace ostrel::studio
