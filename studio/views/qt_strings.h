#pragma once

// The studio keeps its texts as UTF-8 std::string_view; Qt wants QString.

#include <QString>

#include <string_view>

namespace ostrel::studio {

[[nodiscard]] inline QString toQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace ostrel::studio
