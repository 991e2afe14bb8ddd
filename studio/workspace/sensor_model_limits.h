#pragma once

// The bounds of the sensor model file the loader accepts. They bound the work
// and memory of a load, which runs synchronously while a view is created.

#include <cstddef>
#include <cstdint>

namespace ostrel::studio::sensor_model_limits {

inline constexpr std::size_t kMaxFileBytes = 2'097'152;
// Header (12 bytes) and the two chunk headers (8 bytes each).
inline constexpr std::size_t kMinFileBytes = 28;
inline constexpr std::size_t kMaxNodes = 128;
inline constexpr std::size_t kMaxMeshes = 128;
inline constexpr std::size_t kMaxPrimitivesPerMesh = 16;
inline constexpr std::size_t kMaxMaterials = 32;
inline constexpr std::size_t kMaxImages = 8;
inline constexpr std::uint32_t kMaxImageSide = 4096;
inline constexpr std::uint64_t kMaxVertices = 100'000;
inline constexpr std::uint64_t kMaxIndices = 300'000;
inline constexpr std::uint64_t kMaxStride = 256;

}  // namespace ostrel::studio::sensor_model_limits
