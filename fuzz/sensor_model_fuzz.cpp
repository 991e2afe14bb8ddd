// The sensor model loader. The input is the model file; it is parsed with
// its own SHA-256 as the expected digest, so the fuzzer reaches the rules
// behind the digest check. Whatever loads must hold together for the
// renderer: indices within the vertices, attributes of matching lengths,
// materials and pictures that exist and pictures of their stated size.
#include <string>

#include "common/digest.h"
#include "fuzz/fuzz_support.h"
#include "studio/workspace/sensor_model_limits.h"
#include "studio/workspace/sensor_model_loader.h"

using namespace ostrel;
namespace limits = studio::sensor_model_limits;

// Asks the loader for a model and returns at once if it refuses, since refusing arbitrary bytes is
// a valid outcome. A loaded model is then checked from the outside in: file size and digest first,
// then pictures, materials, and the primitives of each node. The model is only read, so the checks
// share nothing but its lists, whose sizes bound the picture and material numbers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // Oversized input is not hashed. It gets 64 zeros, which keeps the digest's length, and the size
  // check below then fails if such input loads.
  const std::string digest =
      size <= limits::kMaxFileBytes ? lowercaseSHA256Hex(bytes) : std::string(64, '0');
  const std::optional<studio::SensorModel> model = studio::parseSensorModel(bytes, digest);
  if (!model) return 0;
  fuzz::require(size >= limits::kMinFileBytes && size <= limits::kMaxFileBytes, "the size bounds hold");
  std::string other = digest;
  // The first digit always changes: '0' becomes '1' and anything else becomes '0'. Length and the
  // other 63 digits stay the same.
  other[0] = other[0] == '0' ? '1' : '0';
  fuzz::require(!studio::parseSensorModel(bytes, other).has_value(), "another digest is refused");

  fuzz::require(!model->nodes.empty() && model->nodes.size() <= limits::kMaxNodes, "the node count holds");
  fuzz::require(!model->materials.empty() && model->materials.size() <= limits::kMaxMaterials,
                "the material count holds");
  fuzz::require(model->images.size() <= limits::kMaxImages, "the image count holds");
  for (const studio::SensorModelImage& image : model->images) {
    fuzz::require(image.width >= 1 && image.width <= limits::kMaxImageSide && image.height >= 1 &&
                      image.height <= limits::kMaxImageSide,
                  "a picture's size is within the bounds");
    // Widening the width first makes the whole product a size_t. A 2 by 3 picture must hold 24
    // bytes.
    fuzz::require(image.rgba.size() == std::size_t{image.width} * image.height * 4, "a picture holds its pixels");
  }
  for (const studio::SensorModelMaterial& material : model->materials) {
    fuzz::require(!material.baseColorImage || *material.baseColorImage < model->images.size(),
                  "a material's picture exists");
  }
  for (const studio::SensorModelNode& node : model->nodes) {
    fuzz::require(!node.primitives.empty() && node.primitives.size() <= limits::kMaxPrimitivesPerMesh,
                  "the primitive count holds");
    for (const studio::SensorModelPrimitive& primitive : node.primitives) {
      // The division rounds down, so 10 floats would give 3 vertices; the remainder test in the
      // next check catches that.
      const std::size_t vertices = primitive.positions.size() / 3;
      fuzz::require(primitive.positions.size() % 3 == 0 && vertices >= 1 && vertices <= limits::kMaxVertices,
                    "positions are whole vertices within the bound");
      fuzz::require(primitive.normals.size() == primitive.positions.size(), "one normal per vertex");
      fuzz::require(primitive.textureCoordinates.empty() || primitive.textureCoordinates.size() == vertices * 2,
                    "no texture coordinates or one pair per vertex");
      fuzz::require(!primitive.indices.empty() && primitive.indices.size() % 3 == 0 &&
                        primitive.indices.size() <= limits::kMaxIndices,
                    "indices are whole triangles within the bound");
      // With 4 vertices the highest index allowed is 3.
      for (std::uint32_t index : primitive.indices) fuzz::require(index < vertices, "an index names a vertex");
      fuzz::require(primitive.material < model->materials.size(), "a primitive's material exists");
    }
  }
  return 0;
}
