#pragma once

// Files that a test plants before it runs the code under test: created (or
// truncated) with mode 0600 and written whole, or the test stops with an
// exception naming the file. Header-only, like the whole-file reads.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string_view>

#include "common/unique_fd.h"

namespace ostrel::testing {

inline void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) throw std::runtime_error("cannot create " + path.string());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) throw std::runtime_error("cannot write " + path.string());
    done += static_cast<std::size_t>(wrote);
  }
}

inline void writeFile(const std::filesystem::path& path, std::string_view text) {
  writeFile(path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace ostrel::testing
