#pragma once

#include <cstdint>

#include "common/json.h"

namespace ostrel::studio {

// The one reader of counts, versions and indexes in a receiver's JSON: true,
// with the value in `output`, only for a number that is not a boolean, finite,
// not negative (negative zero reads as 0), integral and not above `maximum`;
// otherwise false with `output` untouched.
[[nodiscard]] bool readBoundedUnsignedInteger(const Json* value, std::uint64_t maximum, std::uint64_t& output);

}  // namespace ostrel::studio
