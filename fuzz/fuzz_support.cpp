/*
 * Turns a fuzz input into numbers and byte runs, and gives readers that need a path a real file.
 * The integer reads are built on byte(), so they share its offset and its zero fill at the end of
 * the input. Failed checks and failed file setup both end in require(), which aborts.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/small_file.h"
#include "common/unique_fd.h"

namespace ostrel::fuzz {

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

std::uint8_t InputReader::byte() {
  if (empty()) return 0;
  return data_[offset_++];
}

std::uint16_t InputReader::littleEndian16() {
  const std::uint16_t low = byte();
  // The low byte is taken in its own statement because the operands of | have no fixed order.
  // Bytes 34 12 give 0x1234; a lone 34 gives 0x0034.
  return static_cast<std::uint16_t>(low | byte() << 8);
}

std::uint32_t InputReader::littleEndian32() {
  const std::uint32_t low = littleEndian16();
  return low | static_cast<std::uint32_t>(littleEndian16()) << 16;
}

std::span<const std::uint8_t> InputReader::bytes(std::size_t count) {
  const std::size_t take = count < remaining() ? count : remaining();
  const std::span<const std::uint8_t> taken(data_ + offset_, take);
  offset_ += take;
  return taken;
}

namespace {

class ScratchFolder {
 public:
  ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp() overwrites the X's in place, so path_ is set from the pattern only afterwards.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ostrel-fuzz-XXXXXX";
    require(::mkdtemp(pattern.data()) != nullptr, "the scratch folder could not be made");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

const std::filesystem::path& scratchFolder() {
  // Made on the first call; std::abort() skips the destructor, leaving the folder behind.
  static const ScratchFolder folder;
  return folder.path();
}

std::filesystem::path writeScratchFile(std::string_view name, std::span<const std::uint8_t> bytes) {
  const std::filesystem::path path = scratchFolder() / name;
  ::unlink(path.c_str());
  // O_EXCL refuses an existing name, hence the unlink first.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  require(static_cast<bool>(fd), "a scratch file could not be created");
  require(writeFully(fd.get(), bytes.data(), bytes.size()) == 0, "a scratch file could not be written");
  return path;
}

}  // namespace ostrel::fuzz
