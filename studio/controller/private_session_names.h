#pragma once

// Names inside the studio's private storage that every receiver run shares:
// the folder that holds the session folders, and the identity document the
// receiver writes into a session.

#include <string_view>

namespace ostrel::studio {

inline constexpr std::string_view kCapturesFolder = "Captures";
inline constexpr std::string_view kIdentityDocument = "identity.json";
// The journal record of a session folder or its orientation record that
// could not be made, with the error's summary under "error".
inline constexpr std::string_view kCaptureStorageFailedEvent = "capture_storage_failed";

}  // namespace ostrel::studio
