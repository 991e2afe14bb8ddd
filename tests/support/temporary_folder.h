#pragma once

#include <filesystem>
#include <string_view>

namespace ostrel::testing {

// A private temporary folder (0700) for one test, removed with everything in
// it when the test is done, even what the test left closed to its owner.
class TemporaryFolder {
 public:
  // Throws std::runtime_error when no folder can be made.
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace ostrel::testing
