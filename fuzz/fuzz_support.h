#pragma once
// Shared pieces of the fuzz targets: the entry point's declaration, a check
// that stops the run loudly (so the engine records the input), a reader that
// turns the input into operations, and a private scratch folder for the
// readers that take a path.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace ostrel::fuzz {

// Aborts with `what` on standard error when `condition` is false.
void require(bool condition, const char* what);

// Consumes an input from the front; reads past the end give zeros.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return offset_ >= size_; }
  std::size_t remaining() const { return empty() ? 0 : size_ - offset_; }
  std::uint8_t byte();
  std::uint16_t littleEndian16();
  std::uint32_t littleEndian32();
  // Up to `count` bytes (fewer at the end of the input).
  std::span<const std::uint8_t> bytes(std::size_t count);
  std::span<const std::uint8_t> rest() { return bytes(remaining()); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

inline std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A folder of mode 0700 made once per process under the temporary folder and
// removed with everything in it when the process ends.
const std::filesystem::path& scratchFolder();

// Writes `bytes` as a new file `name` (mode 0600) in the scratch folder,
// removing an earlier file of that name first.
std::filesystem::path writeScratchFile(std::string_view name, std::span<const std::uint8_t> bytes);

}  // namespace ostrel::fuzz
