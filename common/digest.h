#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace ostrel {

using Bytes = std::span<const std::uint8_t>;

inline Bytes asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// SHA-256 of `bytes` as 64 lower-case hexadecimal characters.
std::string lowercaseSHA256Hex(Bytes bytes);

// MD5 of `bytes` as 32 lower-case hexadecimal characters.
std::string lowercaseMD5Hex(Bytes bytes);

// Raw digests, for formats that store them as bytes.
std::array<std::uint8_t, 32> sha256Digest(Bytes bytes);
std::array<std::uint8_t, 16> md5Digest(Bytes bytes);

// Lower-case hexadecimal text of any byte string.
std::string lowercaseHex(Bytes bytes);

// True for exactly 64 characters 0-9 a-f.
[[nodiscard]] bool isLowercaseSHA256Hex(std::string_view text);

// Incremental SHA-256 for data that arrives in pieces (streams, large files).
class SHA256Stream {
 public:
  SHA256Stream();
  ~SHA256Stream();
  SHA256Stream(const SHA256Stream&) = delete;
  SHA256Stream& operator=(const SHA256Stream&) = delete;

  void update(Bytes bytes);
  // Ends the stream; further updates start nothing new.
  std::string finishLowercaseHex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace ostrel
