#pragma once

// Names inside the studio's private storage that every receiver run shares:
// the folder that holds the session folders, and the identity document the
// receiver writes into a session.

#include <string_view>

namespace ostrel::studio {

inline constexpr std::string_view kCapturesFolder = "Captures";
inline constexpr std::string_view kIdentityDocument = "identity.json";

}  // namespace ostrel::studio
