/*
 * Turns the optional result of jsonUnsigned into true or false, assigning the output only after
 * the number is accepted.
 */
#include "studio/control/bounded_unsigned_integer.h"

#include <optional>

namespace ostrel::studio {

bool readBoundedUnsignedInteger(const Json* value, std::uint64_t maximum, std::uint64_t& output) {
  const std::optional<std::uint64_t> number = jsonUnsigned(value, maximum);
  if (!number) return false;
  output = *number;
  return true;
}

}  // namespace ostrel::studio
