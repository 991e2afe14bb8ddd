#pragma once

#include <filesystem>
#include <string>
#include <vector>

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
// reading end is already closed, as when the studio has gone away.
ChildResult runChild(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                     bool brokenStandardError = false);

// A private temporary folder (0700), removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Copies an executable into `folder` under `name` with mode 0755.
std::filesystem::path copyExecutable(const std::filesystem::path& source, const std::filesystem::path& folder,
                                     const std::string& name);

}  // namespace ostrel::testing
