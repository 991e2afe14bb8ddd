#pragma once

// Reading a diagnostics journal back in tests.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace ostrel::studio::testing {

// The lines of a file, without their line feeds; a last line without one is
// kept as it is.
std::vector<std::string> fileLines(const std::filesystem::path& path);

// Each line parsed; a line that is not JSON fails the test's expectations by
// reading as null.
std::vector<Json> journalRecords(const std::filesystem::path& path);

std::vector<std::string> eventNames(const std::vector<Json>& records);

// Whether the keys of every object in `line` (a JSON text), at every level,
// appear in sorted order.
bool keysSortedAtEveryLevel(const std::string& line);

// The one folder inside `diagnostics`, when there is exactly one.
std::optional<std::filesystem::path> onlyLaunchFolder(const std::filesystem::path& diagnostics);

}  // namespace ostrel::studio::testing
