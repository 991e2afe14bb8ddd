/*
 * Splits a binary glTF file into its JSON and binary chunks by checking the framing words, without
 * copying anything. Each word's offset is known to lie inside the file before it is read, so the
 * order of the tests matters. The returned views point into the caller's bytes, which must outlive
 * them.
 */
#include "studio/workspace/sensor_model_container.h"

#include <cstddef>
#include <cstring>

namespace ostrel::studio {
namespace {

constexpr std::uint32_t kMagic = 0x46546C67;      // "glTF"
constexpr std::uint32_t kVersion = 2;
constexpr std::uint32_t kJSONChunk = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kBinaryChunk = 0x004E4942;  // "BIN\0"
constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kChunkHeaderBytes = 8;

// The file's words are little-endian and need not be aligned in memory.
std::uint32_t littleEndian32(std::span<const std::uint8_t> file, std::size_t offset) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, file.data() + offset, sizeof bytes);
  // Shifts build the same value whatever the host's byte order: 02 00 00 00 reads as 2.
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

}  // namespace

std::optional<SensorModelChunks> splitSensorModelChunks(std::span<const std::uint8_t> file) {
  const std::size_t size = file.size();
  const std::size_t framing = kHeaderBytes + 2 * kChunkHeaderBytes;
  if (size < framing) return std::nullopt;
  if (littleEndian32(file, 0) != kMagic || littleEndian32(file, 4) != kVersion) return std::nullopt;
  if (littleEndian32(file, 8) != size) return std::nullopt;
  const std::size_t jsonLength = littleEndian32(file, 12);
  // This must pass before the second chunk header is read. With a size of 100 the JSON may take at
  // most 100 - 28 = 72 bytes, which puts that header at 92, its 8 bytes ending exactly at the end.
  if (jsonLength > size - framing) return std::nullopt;
  if (littleEndian32(file, 16) != kJSONChunk) return std::nullopt;
  const std::size_t jsonStart = kHeaderBytes + kChunkHeaderBytes;
  const std::size_t binaryHeader = jsonStart + jsonLength;
  const std::size_t binaryLength = littleEndian32(file, binaryHeader);
  // Exactly the two chunks: nothing may follow the binary one.
  if (binaryLength != size - framing - jsonLength) return std::nullopt;
  if (littleEndian32(file, binaryHeader + 4) != kBinaryChunk) return std::nullopt;
  SensorModelChunks chunks;
  chunks.json = {reinterpret_cast<const char*>(file.data() + jsonStart), jsonLength};
  chunks.binary = file.subspan(binaryHeader + kChunkHeaderBytes, binaryLength);
  return chunks;
}

}  // namespace ostrel::studio
