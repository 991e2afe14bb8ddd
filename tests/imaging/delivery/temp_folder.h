/*
 * Gives a test a private folder on disk and small helpers that write, read and inspect files
 * through direct system calls. Paths built with TempFolder's operator/ go to writeFile, readFile
 * and modeOf, and the folder's destructor removes whatever is left there. Failing to open a file
 * throws std::runtime_error, while modeOf reports failure as 0.
 */
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::testing {

// A private scratch folder removed with everything in it when the test ends.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-delivery-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and path_ can
    // be set only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // Tests may leave folders without write or search permission behind.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      // The mode is restored before the iterator advances, because advancing is what opens the
      // folder. Links are skipped since chmod follows them and could change a target elsewhere.
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would make two destructors remove the same folder.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // Mode 0600 applies only when the file is created; an existing file is emptied and keeps its
  // mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  std::size_t done = 0;
  // write may accept fewer bytes than asked, so each pass resumes at done. Empty input skips the
  // loop and leaves an empty file.
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path.string());
    }
    done += static_cast<std::size_t>(wrote);
  }
  ::close(fd);
}

inline void writeFile(const std::filesystem::path& path, std::string_view text) {
  writeFile(path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

inline std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  ::close(fd);
  return bytes;
}

inline unsigned modeOf(const std::filesystem::path& path) {
  struct stat status {};
  // lstat describes a symbolic link itself, not its target. A result of 0 can mean either failure
  // or a file with no permission bits.
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

}  // namespace ostrel::testing
