#pragma once

#include <filesystem>

namespace ostrel::studio {

// The sensor model file the program ships, in the resource folder of
// `executable` (see resourceFolderOf); the orientation views load it with the
// build's digest and show their text when it is missing or refused.
[[nodiscard]] std::filesystem::path sensorModelFileOf(const std::filesystem::path& executable);

}  // namespace ostrel::studio
