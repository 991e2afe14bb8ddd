/*
 * Makes random UUID text through libuuid and tests whether a string has the same 36-character
 * shape, without looking at the version or variant digits.
 */
#include "imaging/delivery/lowercase_uuid.h"

#include <uuid/uuid.h>

namespace ostrel {

std::string newLowercaseUUID() {
  uuid_t value;
  uuid_generate_random(value);
  // 36 characters plus the terminating NUL that libuuid writes.
  char text[37];
  uuid_unparse_lower(value, text);
  return std::string(text, 36);
}

bool isUUIDText(std::string_view text) {
  constexpr std::size_t kLength = 36;
  if (text.size() != kLength) return false;
  for (std::size_t i = 0; i < kLength; ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace ostrel
