/*
 * Ties a test's scratch folder to the lifetime of one object, with an empty path() as the sign
 * that it could not be created.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace ostrel::testing {

// A fresh private folder for one test, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    // mkdtemp replaces the six X characters in place, so the pattern needs a writable buffer and
    // afterwards holds the real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-device-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same folder twice.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace ostrel::testing
