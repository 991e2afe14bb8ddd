#pragma once

// Programs run to their end by a test, through the one child-process helper
// (platform/process), and copies of programs placed where a test needs them.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.h"

namespace ostrel::testing {

// What a finished child process left: its exit status (128 + the signal when
// killed) and everything it wrote on standard output and standard error.
struct ChildResult {
  int status = -1;
  std::string standardOutput;
  std::string standardError;
};

// Runs `arguments[0]` with `arguments`, standard input from /dev/null, the
// test's environment plus `environment` ("NAME=value" entries, which win).
// With `brokenStandardError` the child's standard error is a pipe whose
// reading end is already closed, as when the studio has gone away. Throws
// std::runtime_error when the child cannot be started or waited for.
ChildResult runChild(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                     bool brokenStandardError = false);

// Copies an executable into `folder` under `name` with mode 0755.
std::filesystem::path copyExecutable(const std::filesystem::path& source, const std::filesystem::path& folder,
                                     const std::string& name);

}  // namespace ostrel::testing
