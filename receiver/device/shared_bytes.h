#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace ostrel {

// An immutable view of bytes that may be shared across threads: a length and
// the storage that holds at least that many bytes. Bytes below the length are
// never written again, so holding a SharedBytes is as good as holding a copy.
class SharedBytes {
 public:
  SharedBytes() = default;
  SharedBytes(std::shared_ptr<const std::uint8_t[]> storage, std::size_t length)
      : storage_(std::move(storage)), length_(length) {}
  static SharedBytes copyOf(std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> bytes() const { return {storage_.get(), length_}; }
  const std::uint8_t* data() const { return storage_.get(); }
  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  std::vector<std::uint8_t> toVector() const { return {bytes().begin(), bytes().end()}; }

 private:
  std::shared_ptr<const std::uint8_t[]> storage_;
  std::size_t length_ = 0;
};

// A growable byte buffer that only ever appends. A view of its current
// contents (view()) costs nothing: it shares the storage, and later appends
// only write past the view's end or into new storage. That keeps the image
// endpoint reader's snapshots cheap however often the main thread takes them.
//
// Not thread-safe by itself: appends and view() must be serialised by the
// owner's lock; the views it hands out may then be read from any thread.
class AppendOnlyBytes {
 public:
  AppendOnlyBytes() = default;
  AppendOnlyBytes(const AppendOnlyBytes&) = delete;
  AppendOnlyBytes& operator=(const AppendOnlyBytes&) = delete;
  AppendOnlyBytes(AppendOnlyBytes&& other) noexcept
      : storage_(std::move(other.storage_)),
        capacity_(std::exchange(other.capacity_, 0)),
        length_(std::exchange(other.length_, 0)) {}
  AppendOnlyBytes& operator=(AppendOnlyBytes&& other) noexcept {
    storage_ = std::move(other.storage_);
    capacity_ = std::exchange(other.capacity_, 0);
    length_ = std::exchange(other.length_, 0);
    return *this;
  }

  void append(const std::uint8_t* bytes, std::size_t length);
  void append(std::span<const std::uint8_t> bytes) { append(bytes.data(), bytes.size()); }
  // Makes room for `capacity` bytes at once, so that a buffer whose final
  // size is known roughly is never copied while it grows. Untouched room
  // costs address space only.
  void reserve(std::size_t capacity) {
    if (capacity > capacity_) grow(capacity);
  }

  SharedBytes view() const { return SharedBytes(storage_, length_); }
  SharedBytes prefix(std::size_t length) const { return SharedBytes(storage_, length < length_ ? length : length_); }
  std::span<const std::uint8_t> bytes() const { return {storage_.get(), length_}; }
  std::size_t size() const { return length_; }

 private:
  void grow(std::size_t minimumCapacity);

  std::shared_ptr<std::uint8_t[]> storage_;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
};

}  // namespace ostrel
