#pragma once

// The plain C++ side hands texts over as UTF-8.

#include <QString>

#include <string_view>

namespace ostrel::studio {

[[nodiscard]] inline QString qtText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace ostrel::studio
