/*
 * Builds a valid model file in memory for tests to break in chosen places. validModelParts fills
 * the JSON and the binary chunk side by side, adding each view before the accessor or image that
 * refers to it, and file() frames both as they stand at that moment. Edits therefore have to come
 * before file(). Nothing in the JSON is checked or corrected on the way, so a test can produce a
 * file that contradicts itself, while the header and chunk lengths always follow the actual sizes.
 */
#pragma once

// Small sensor model files for the loader's tests: a JSON document and a
// binary chunk that a test edits, framed into the file's header and chunks.
// The valid starting point holds one node whose mesh has one textured
// triangle, two materials (the second textured) and one 2 x 3 PNG picture.

#include <png.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"

namespace ostrel::studio::testing {

// Writes the low byte first whatever the host's order: 0x46546C67 goes out as 67 6C 54 46.
inline void appendLittleEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Frames `json` and `binary` as the file's two chunks; `extra` follows them.
inline std::vector<std::uint8_t> frameModelFile(const std::string& json, const std::vector<std::uint8_t>& binary,
                                                const std::vector<std::uint8_t>& extra = {}) {
  std::vector<std::uint8_t> file;
  appendLittleEndian32(file, 0x46546C67);
  appendLittleEndian32(file, 2);
  // The 28 is a 12-byte header plus two 8-byte chunk headers. The chunks get no padding, so a JSON
  // text of 101 bytes puts the binary chunk's header at offset 121.
  appendLittleEndian32(file, static_cast<std::uint32_t>(28 + json.size() + binary.size() + extra.size()));
  appendLittleEndian32(file, static_cast<std::uint32_t>(json.size()));
  appendLittleEndian32(file, 0x4E4F534A);
  file.insert(file.end(), json.begin(), json.end());
  appendLittleEndian32(file, static_cast<std::uint32_t>(binary.size()));
  appendLittleEndian32(file, 0x004E4942);
  file.insert(file.end(), binary.begin(), binary.end());
  file.insert(file.end(), extra.begin(), extra.end());
  return file;
}

inline std::vector<std::uint8_t> encodeTestPNG(std::uint32_t width, std::uint32_t height,
                                               const std::vector<std::uint8_t>& rgba) {
  // The pixels must hold width * height * 4 bytes, because the row stride of 0 passed below means
  // tightly packed rows.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed. The second call writes into a buffer
  // of that size and sets size to the bytes used, which the final resize keeps.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr) == 0) {
    throw std::runtime_error("cannot size the test PNG");
  }
  std::vector<std::uint8_t> png(size);
  if (png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr) == 0) {
    throw std::runtime_error("cannot write the test PNG");
  }
  png.resize(size);
  return png;
}

// The 2 x 3 picture of the valid model, top row first.
inline std::vector<std::uint8_t> testPictureRGBA() {
  // Six pixels of four bytes. The alpha values 128, 40 and 80 would expose a decoder that
  // multiplies colour by alpha.
  return {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128, 10, 20, 30, 40, 50, 60, 70, 80};
}

struct ModelFileParts {
  Json json;
  std::vector<std::uint8_t> binary;

  // Appends `bytes` at a 4-byte boundary as a new buffer view; its index.
  std::size_t addView(const std::vector<std::uint8_t>& bytes) {
    while (binary.size() % 4 != 0) binary.push_back(0);
    // The offset is taken after the padding and before the bytes go in, so it points at the first
    // of them.
    json["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", binary.size()}, {"byteLength", bytes.size()}});
    binary.insert(binary.end(), bytes.begin(), bytes.end());
    // Only addView keeps this length in step; a test that resizes the binary chunk directly has to
    // set it itself.
    json["buffers"][0]["byteLength"] = binary.size();
    return json["bufferViews"].size() - 1;
  }
  std::size_t addAccessor(Json accessor) {
    json["accessors"].push_back(std::move(accessor));
    return json["accessors"].size() - 1;
  }
  std::vector<std::uint8_t> file() const { return frameModelFile(json.dump(), binary); }
};

template <typename T>
std::vector<std::uint8_t> bytesOf(const std::vector<T>& values) {
  // Copies raw memory in the host's byte order, so T must be trivially copyable.
  std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Accessors 0 POSITION, 1 NORMAL, 2 TEXCOORD_0, 3 indices; buffer views in
// the same order and 4 the picture.
inline ModelFileParts validModelParts() {
  ModelFileParts parts;
  parts.json = Json::object();
  parts.json["asset"] = {{"version", "2.0"}};
  parts.json["buffers"] = Json::array({Json{{"byteLength", 0}}});
  parts.json["bufferViews"] = Json::array();
  parts.json["accessors"] = Json::array();
  // Resulting view offsets: positions 0, normals 36, texture coordinates 72, indices 96. The
  // indices end at 102, so two zero bytes follow and the picture starts at 104.
  const std::vector<float> positions{0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::vector<float> normals{0, 0, 1, 0, 0, 1, 0, 0, 1};
  const std::vector<float> coordinates{0, 0, 1, 0, 0, 1};
  const std::vector<std::uint16_t> indices{0, 1, 2};
  parts.addAccessor({{"bufferView", parts.addView(bytesOf(positions))}, {"componentType", 5126}, {"count", 3},
                     {"type", "VEC3"}});
  parts.addAccessor({{"bufferView", parts.addView(bytesOf(normals))}, {"componentType", 5126}, {"count", 3},
                     {"type", "VEC3"}});
  parts.addAccessor({{"bufferView", parts.addView(bytesOf(coordinates))}, {"componentType", 5126}, {"count", 3},
                     {"type", "VEC2"}});
  parts.addAccessor({{"bufferView", parts.addView(bytesOf(indices))}, {"componentType", 5123}, {"count", 3},
                     {"type", "SCALAR"}});
  const std::size_t picture = parts.addView(encodeTestPNG(2, 3, testPictureRGBA()));
  parts.json["images"] = Json::array({Json{{"bufferView", picture}, {"mimeType", "image/png"}}});
  parts.json["textures"] = Json::array({Json{{"source", 0}}});
  parts.json["materials"] = Json::array(
      {Json{{"name", "plain"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.25, 0.125}}}}},
       Json{{"name", "marked"}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}});
  parts.json["meshes"] = Json::array({Json{
      {"primitives", Json::array({Json{{"attributes", {{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 2}}},
                                       {"indices", 3},
                                       {"material", 1}}})}}});
  parts.json["nodes"] = Json::array({Json{{"name", "body"}, {"mesh", 0}}});
  return parts;
}

}  // namespace ostrel::studio::testing
