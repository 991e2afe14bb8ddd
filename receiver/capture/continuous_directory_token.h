#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The folder token of cycle `captureIndex` of a continuous run: "." for the
// first cycle (the run's own folder), "<base>-%06lu" for later ones. nullopt
// for an index outside 1..1024 or an unusable base name.
std::optional<std::string> OstrelContinuousDirectoryToken(std::string_view baseName, std::uint64_t captureIndex);

// Whether `token` is the token of cycle `captureIndex` for some valid base name.
bool OstrelContinuousDirectoryTokenIsValid(std::string_view token, std::uint64_t captureIndex);

// A base name: 1 to 160 UTF-8 bytes, not "." or "..", no "/" or "\", no
// control or format character.
bool OstrelContinuousDirectoryBaseNameIsValid(std::string_view baseName);

// The run's folder as given on the command line with any trailing slashes
// removed ("/" stays "/"), so that its parent is the folder that holds it:
// later cycles are made beside the first, never inside it.
std::string OstrelCaptureRootWithoutTrailingSlashes(std::string_view folder);

// The last component of a capture folder, trailing slashes ignored.
std::string OstrelCaptureRootBaseName(std::string_view folder);

inline constexpr std::string_view kContinuousCapturePrerequisitesMessage =
    "Continuous capture requires a bounded local directory name and a controller input pipe.\n";

}  // namespace ostrel
