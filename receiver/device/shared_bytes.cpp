/*
 * Stores bytes in shared blocks that grow by appending: new bytes go only past the current length,
 * and a full block is replaced rather than resized, so existing views keep their contents.
 */
#include "receiver/device/shared_bytes.h"

#include <algorithm>
#include <cstring>

namespace ostrel {

namespace {
constexpr std::size_t kInitialCapacity = 64 * 1024;
}

SharedBytes SharedBytes::copyOf(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  std::shared_ptr<std::uint8_t[]> storage = std::make_shared_for_overwrite<std::uint8_t[]>(bytes.size());
  std::memcpy(storage.get(), bytes.data(), bytes.size());
  return SharedBytes(std::move(storage), bytes.size());
}

void AppendOnlyBytes::append(const std::uint8_t* bytes, std::size_t length) {
  if (length == 0) return;
  // Subtracting avoids the overflow that length_ + length could cause in this test.
  if (capacity_ - length_ < length) grow(length_ + length);
  std::memcpy(storage_.get() + length_, bytes, length);
  length_ += length;
}

void AppendOnlyBytes::grow(std::size_t minimumCapacity) {
  // A first append of 100 bytes allocates 65,536; needing 200,000 then doubles through 131,072 to
  // 262,144.
  std::size_t capacity = std::max(capacity_, kInitialCapacity);
  while (capacity < minimumCapacity) capacity = capacity > SIZE_MAX / 2 ? minimumCapacity : capacity * 2;
  // A fresh block: views of the old one keep it alive and unchanged.
  std::shared_ptr<std::uint8_t[]> storage = std::make_shared_for_overwrite<std::uint8_t[]>(capacity);
  if (length_ > 0) std::memcpy(storage.get(), storage_.get(), length_);
  storage_ = std::move(storage);
  capacity_ = capacity;
}

}  // namespace ostrel
