/*
 * Turns the bytes of a binary glTF file into a SensorModel, or into nothing at the first broken
 * rule. Size and digest are checked first, then the container is split, the JSON parsed, and
 * images, materials and nodes built in that order, because materials are checked against the
 * number of images and nodes against the number of materials. Accessors lead through buffer views
 * to the binary chunk, from which vertex and index data are copied out. One Document serves a
 * whole parse, as it carries the running total of copied bytes.
 */
#include "studio/workspace/sensor_model_loader.h"

#include <fcntl.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "common/digest.h"
#include "common/json.h"
#include "common/small_file.h"
#include "studio/workspace/sensor_model_container.h"
#include "studio/workspace/sensor_model_limits.h"
#include "studio/workspace/sensor_model_png.h"

namespace ostrel::studio {
namespace {

namespace limits = sensor_model_limits;

constexpr std::uint64_t kFloatComponent = 5126;
constexpr std::uint64_t kUnsigned16Component = 5123;
constexpr std::uint64_t kUnsigned32Component = 5125;
constexpr std::uint64_t kTriangles = 4;
// Only caps the number as it is parsed. The real range test comes where the index is used, against
// an array's size or a count.
constexpr std::uint64_t kAnyIndex = UINT32_MAX;
// The model holds its vertex and index data as copies, where the file's
// bounds alone would let many nodes and primitives read the same bytes again
// and again (gigabytes from a 2 MiB file). A real sensor model needs a small
// fraction of this.
constexpr std::size_t kMaxDecodedBytes = std::size_t{64} << 20;

// What every rule below reads from: the parsed JSON chunk and the binary one.
struct Document {
  // Borrowed, so the parsed tree has to outlive the Document.
  const Json& root;
  std::span<const std::uint8_t> binary;
  // Bytes of vertex and index data copied out so far (see kMaxDecodedBytes).
  std::size_t decodedBytes = 0;
};

// An array member of `object` with `minimum` to `maximum` entries.
const Json* arrayMember(const Json& object, std::string_view key, std::size_t minimum, std::size_t maximum) {
  // A missing member is refused even when `minimum` is 0, so a file without images still has to
  // carry an empty `images` array.
  const Json* value = jsonMember(object, key);
  if (value == nullptr || !value->is_array() || value->size() < minimum || value->size() > maximum) return nullptr;
  return value;
}

// An index member: absent reads as 0, anything but a whole number >= 0 fails.
std::optional<std::uint64_t> indexMember(const Json& object, std::string_view key) {
  const Json* value = jsonMember(object, key);
  if (value == nullptr) return 0;
  return jsonUnsigned(value, kAnyIndex);
}

// An index that must be present.
std::optional<std::uint64_t> requiredIndex(const Json* value) { return jsonUnsigned(value, kAnyIndex); }

// The object at `index` of the root's array `key`.
const Json* objectAt(const Document& document, std::string_view key, std::uint64_t index) {
  const Json* array = jsonMember(document.root, key);
  if (array == nullptr || !array->is_array() || index >= array->size()) return nullptr;
  // The pointer handed out leads into the parsed tree, and the cast loses nothing because the
  // index is already below the array's size.
  const Json& entry = (*array)[static_cast<std::size_t>(index)];
  return entry.is_object() ? &entry : nullptr;
}

// A buffer view's bytes within the one buffer.
std::optional<std::span<const std::uint8_t>> bufferView(const Document& document, const Json* indexValue) {
  const std::optional<std::uint64_t> index = requiredIndex(indexValue);
  if (!index) return std::nullopt;
  const Json* view = objectAt(document, "bufferViews", *index);
  if (view == nullptr) return std::nullopt;
  const std::optional<std::uint64_t> buffer = indexMember(*view, "buffer");
  if (!buffer || *buffer != 0) return std::nullopt;
  const std::uint64_t size = document.binary.size();
  const std::optional<std::uint64_t> offset = indexMember(*view, "byteOffset");
  if (!offset || *offset > size) return std::nullopt;
  // The length is limited to what remains after the offset, and the subtraction cannot wrap
  // because the offset was checked first. In a chunk of 1000 bytes, a view at 900 may be at most
  // 100 long.
  const std::optional<std::uint64_t> length = jsonUnsigned(jsonMember(*view, "byteLength"), size - *offset);
  if (!length || *length == 0) return std::nullopt;
  return document.binary.subspan(static_cast<std::size_t>(*offset), static_cast<std::size_t>(*length));
}

// The view's stride, or `elementSize` for a tightly packed view.
std::optional<std::uint64_t> byteStride(const Document& document, const Json& accessor, std::uint64_t elementSize) {
  const std::optional<std::uint64_t> index = requiredIndex(jsonMember(accessor, "bufferView"));
  if (!index) return std::nullopt;
  const Json* view = objectAt(document, "bufferViews", *index);
  if (view == nullptr) return std::nullopt;
  const Json* stride = jsonMember(*view, "byteStride");
  if (stride == nullptr) return elementSize;
  // A stride smaller than an element can come back from here. vertexAccessor refuses it, and with
  // it a stride of 0, before dividing by the result.
  return jsonUnsigned(stride, limits::kMaxStride);
}

// A float vertex accessor of `components` floats per element, read out.
struct VertexData {
  // Elements follow one another without gaps, whatever the stride in the file, so the size is
  // `count` times the number of components.
  std::vector<float> values;
  std::uint64_t count = 0;
};

// Proves that all elements lie inside the buffer view, then copies them one by one and leaves out
// any padding between them. `components` also selects the type the accessor must declare: 3 asks
// for VEC3, any other value for VEC2.
std::optional<VertexData> vertexAccessor(const Document& document, const Json* indexValue, std::size_t components) {
  const std::optional<std::uint64_t> index = requiredIndex(indexValue);
  if (!index) return std::nullopt;
  const Json* accessor = objectAt(document, "accessors", *index);
  // A sparse accessor replaces some of its elements with values stored elsewhere. Only the plain
  // elements are read here, so accepting one would yield the wrong shape.
  if (accessor == nullptr || jsonMember(*accessor, "sparse") != nullptr) return std::nullopt;
  const std::optional<std::uint64_t> componentType = requiredIndex(jsonMember(*accessor, "componentType"));
  if (!componentType || *componentType != kFloatComponent) return std::nullopt;
  const std::optional<std::string> type = jsonString(*accessor, "type");
  if (!type || *type != (components == 3 ? "VEC3" : "VEC2")) return std::nullopt;
  const std::optional<std::uint64_t> count = jsonUnsigned(jsonMember(*accessor, "count"), limits::kMaxVertices);
  // A count of 0 has to go here, because `*count - 1` below would wrap around to a huge number.
  if (!count || *count == 0) return std::nullopt;
  const std::optional<std::span<const std::uint8_t>> view = bufferView(document, jsonMember(*accessor, "bufferView"));
  if (!view) return std::nullopt;
  const std::uint64_t elementSize = components * sizeof(float);
  const std::optional<std::uint64_t> stride = byteStride(document, *accessor, elementSize);
  if (!stride || *stride < elementSize || *stride > limits::kMaxStride) return std::nullopt;
  const std::optional<std::uint64_t> offset = indexMember(*accessor, "byteOffset");
  const std::uint64_t length = view->size();
  // Room for one whole element is required first, otherwise the subtraction in the next test would
  // wrap.
  if (!offset || *offset > length || length - *offset < elementSize) return std::nullopt;
  // The last element needs no padding after it. With 12-byte elements, a stride of 16 and 60 bytes
  // left, (60 - 12) / 16 = 3, so up to 4 elements fit and the last ends at 3 * 16 + 12 = 60.
  // Dividing instead of multiplying keeps the file's numbers from overflowing the test.
  if ((length - *offset - elementSize) / *stride < *count - 1) return std::nullopt;

  VertexData data;
  data.count = *count;
  data.values.resize(static_cast<std::size_t>(*count) * components);
  for (std::uint64_t element = 0; element < *count; ++element) {
    // The view's bytes need not be aligned for floats.
    std::memcpy(data.values.data() + element * components, view->data() + *offset + element * *stride,
                static_cast<std::size_t>(elementSize));
  }
  return data;
}

// Reads 16-bit or 32-bit indices, stored back to back, and widens them to 32 bits. Each one is
// checked against `vertexCount`, so a returned list can index the primitive's vertices without
// another test.
std::optional<std::vector<std::uint32_t>> indexAccessor(const Document& document, const Json* indexValue,
                                                        std::uint64_t vertexCount) {
  const std::optional<std::uint64_t> index = requiredIndex(indexValue);
  if (!index) return std::nullopt;
  const Json* accessor = objectAt(document, "accessors", *index);
  if (accessor == nullptr || jsonMember(*accessor, "sparse") != nullptr) return std::nullopt;
  const std::optional<std::string> type = jsonString(*accessor, "type");
  if (!type || *type != "SCALAR") return std::nullopt;
  const std::optional<std::uint64_t> componentType = requiredIndex(jsonMember(*accessor, "componentType"));
  std::size_t indexSize = 0;
  // An empty `componentType` equals neither constant and so ends in the refusing branch, without a
  // test of its own.
  if (componentType == kUnsigned16Component) {
    indexSize = sizeof(std::uint16_t);
  } else if (componentType == kUnsigned32Component) {
    indexSize = sizeof(std::uint32_t);
  } else {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> count = jsonUnsigned(jsonMember(*accessor, "count"), limits::kMaxIndices);
  // Three indices make a triangle, so a count such as 10 would leave the last one incomplete.
  if (!count || *count == 0 || *count % 3 != 0) return std::nullopt;
  const std::optional<std::span<const std::uint8_t>> view = bufferView(document, jsonMember(*accessor, "bufferView"));
  if (!view) return std::nullopt;
  const std::optional<std::uint64_t> offset = indexMember(*accessor, "byteOffset");
  // The division rounds down, so only whole indices count: 13 remaining bytes hold 6 indices of 16
  // bits. The offset test before it keeps the subtraction from wrapping.
  if (!offset || *offset > view->size() || (view->size() - *offset) / indexSize < *count) return std::nullopt;

  std::vector<std::uint32_t> indices(static_cast<std::size_t>(*count));
  const std::uint8_t* source = view->data() + *offset;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    std::uint32_t value = 0;
    if (indexSize == sizeof(std::uint16_t)) {
      std::uint16_t narrow = 0;
      // Copied rather than read through a cast pointer, since the source address may be odd.
      std::memcpy(&narrow, source + i * indexSize, sizeof narrow);
      value = narrow;
    } else {
      std::memcpy(&value, source + i * indexSize, sizeof value);
    }
    // With 24 vertices the highest index allowed is 23. One index beyond that refuses the whole
    // list, and with it the model.
    if (value >= vertexCount) return std::nullopt;
    indices[i] = value;
  }
  return indices;
}

// Builds one triangle list. The positions set the vertex count: normals and texture coordinates
// must have the same count, and the indices are checked against it, so the arrays can be walked in
// step.
std::optional<SensorModelPrimitive> primitiveOf(const Document& document, const Json& primitive,
                                                std::size_t materialCount) {
  if (!primitive.is_object()) return std::nullopt;
  // An absent mode means triangles, the format's default. A mode that is present but not a valid
  // whole number gives an empty optional, which differs from kTriangles and is refused too.
  if (const Json* mode = jsonMember(primitive, "mode"); mode != nullptr && requiredIndex(mode) != kTriangles) {
    return std::nullopt;
  }
  const Json* attributes = jsonMember(primitive, "attributes");
  if (attributes == nullptr || !attributes->is_object()) return std::nullopt;
  std::optional<VertexData> positions = vertexAccessor(document, jsonMember(*attributes, "POSITION"), 3);
  if (!positions) return std::nullopt;
  std::optional<VertexData> normals = vertexAccessor(document, jsonMember(*attributes, "NORMAL"), 3);
  if (!normals || normals->count != positions->count) return std::nullopt;
  std::optional<std::vector<std::uint32_t>> indices =
      indexAccessor(document, jsonMember(primitive, "indices"), positions->count);
  if (!indices) return std::nullopt;
  const std::optional<std::uint64_t> material = indexMember(primitive, "material");
  // A primitive that names no material gets material 0, which exists because modelOf demands at
  // least one.
  if (!material || *material >= materialCount) return std::nullopt;

  SensorModelPrimitive result;
  // Texture coordinates may be absent, but a set that is present and broken refuses the primitive
  // instead of being dropped.
  if (const Json* coordinates = jsonMember(*attributes, "TEXCOORD_0"); coordinates != nullptr) {
    std::optional<VertexData> data = vertexAccessor(document, coordinates, 2);
    if (!data || data->count != positions->count) return std::nullopt;
    result.textureCoordinates = std::move(data->values);
  }
  result.positions = std::move(positions->values);
  result.normals = std::move(normals->values);
  result.indices = std::move(*indices);
  result.material = static_cast<std::size_t>(*material);
  return result;
}

// A transform of exactly `N` numbers; another length leaves `target` as it is.
// The values are single-precision in the file's model and widened here.
template <std::size_t N>
bool readTransform(const Json& node, std::string_view key, std::array<double, N>& target) {
  const Json* value = jsonMember(node, key);
  // A missing or oddly sized member is no failure: the caller's value stands. False is kept for
  // entries of a right-sized array that are not numbers or not finite.
  if (value == nullptr || !value->is_array() || value->size() != N) return true;
  // Collected on the side, so a bad entry halfway through cannot leave `target` partly
  // overwritten.
  std::array<double, N> read{};
  for (std::size_t i = 0; i < N; ++i) {
    if (!isJSONNumber(&(*value)[i])) return false;
    // Narrowing comes before the finiteness test on purpose: 1e39 is finite as a double but
    // becomes infinite as a float, and is refused.
    const auto single = static_cast<float>((*value)[i].template get<double>());
    if (!std::isfinite(single)) return false;
    read[i] = single;
  }
  target = read;
  return true;
}

// Measures the copies in memory, not the bytes in the file, so a 16-bit index counts as 4 bytes.
// For 1000 vertices with texture coordinates and 3000 indices that is 8000 * 4 + 3000 * 4 =
// 44,000.
std::size_t bytesOf(const SensorModelPrimitive& primitive) {
  return (primitive.positions.size() + primitive.normals.size() + primitive.textureCoordinates.size()) *
             sizeof(float) +
         primitive.indices.size() * sizeof(std::uint32_t);
}

// Builds a node together with its own copy of its mesh's primitives, and adds their size to the
// total in `document`. Two nodes that share a mesh therefore both copy it and both count it.
std::optional<SensorModelNode> nodeOf(Document& document, const Json& node, std::size_t materialCount) {
  if (!node.is_object()) return std::nullopt;
  // Nodes form a flat list placed by translation, rotation and scale alone. A hierarchy, a skin or
  // a matrix would change the placement in ways not read here, so they are refused rather than
  // ignored.
  for (std::string_view refused : {"children", "skin", "matrix"}) {
    if (jsonMember(node, refused) != nullptr) return std::nullopt;
  }
  const std::optional<std::uint64_t> meshIndex = indexMember(node, "mesh");
  if (!meshIndex) return std::nullopt;
  const Json* mesh = objectAt(document, "meshes", *meshIndex);
  if (mesh == nullptr) return std::nullopt;
  const Json* primitives = arrayMember(*mesh, "primitives", 1, limits::kMaxPrimitivesPerMesh);
  if (primitives == nullptr) return std::nullopt;

  SensorModelNode result;
  if (const Json* name = jsonMember(node, "name"); name != nullptr) {
    if (!name->is_string()) return std::nullopt;
    result.name = name->get<std::string>();
  }
  if (!readTransform(node, "translation", result.translation) || !readTransform(node, "rotation", result.rotation) ||
      !readTransform(node, "scale", result.scale)) {
    return std::nullopt;
  }
  for (const Json& primitive : *primitives) {
    std::optional<SensorModelPrimitive> built = primitiveOf(document, primitive, materialCount);
    if (!built) return std::nullopt;
    // The primitive is already copied when the total is tested, so the limit can be passed by one
    // primitive before the refusal. At 100,000 vertices and 300,000 indices that is 3,200,000 +
    // 1,200,000 = 4,400,000 bytes.
    document.decodedBytes += bytesOf(*built);
    if (document.decodedBytes > kMaxDecodedBytes) return std::nullopt;
    result.primitives.push_back(std::move(*built));
  }
  return result;
}

// A colour factor: red, green and blue from an array of at least three
// numbers, alpha from a fourth (else 1); nothing unless all four are finite.
std::optional<SensorModelColor> colorOf(const Json* factor) {
  if (factor == nullptr || !factor->is_array() || factor->size() < 3) return std::nullopt;
  std::array<double, 4> channels{0, 0, 0, 1};
  // Entries after the fourth are neither used nor checked.
  const std::size_t used = factor->size() >= 4 ? 4 : 3;
  for (std::size_t i = 0; i < used; ++i) {
    if (!isJSONNumber(&(*factor)[i])) return std::nullopt;
    channels[i] = (*factor)[i].get<double>();
    if (!std::isfinite(channels[i])) return std::nullopt;
  }
  return SensorModelColor{channels[0], channels[1], channels[2], channels[3]};
}

// Callers pass the result of a lookup directly, so `value` may be null, and isJSONNumber has to
// answer false for that.
double numberOr(const Json* value, double fallback) {
  return isJSONNumber(value) ? value->get<double>() : fallback;
}

// Broken structure refuses the material: a name that is not a string, a texture that leads
// nowhere. Bad factors are tolerated: a malformed colour is left empty and a number of the wrong
// type takes its default.
std::optional<SensorModelMaterial> materialOf(const Document& document, const Json& material,
                                              std::size_t imageCount) {
  if (!material.is_object()) return std::nullopt;
  const Json* pbr = jsonMember(material, "pbrMetallicRoughness");
  if (pbr == nullptr || !pbr->is_object()) return std::nullopt;

  SensorModelMaterial result;
  if (const Json* name = jsonMember(material, "name"); name != nullptr) {
    if (!name->is_string()) return std::nullopt;
    result.name = name->get<std::string>();
  }
  result.doubleSided = jsonBoolEquals(material, "doubleSided", true);
  if (const Json* factor = jsonMember(*pbr, "baseColorFactor"); factor != nullptr) {
    result.baseColor = colorOf(factor);
  }
  result.metalness = numberOr(jsonMember(*pbr, "metallicFactor"), 1);
  result.roughness = numberOr(jsonMember(*pbr, "roughnessFactor"), 1);
  // Goes from the material to an entry of `textures` and from there to an image. What is stored is
  // the image's index, already checked against `imageCount`, so it can be used on the model's
  // images directly.
  if (const Json* texture = jsonMember(*pbr, "baseColorTexture"); texture != nullptr) {
    if (!texture->is_object()) return std::nullopt;
    const std::optional<std::uint64_t> textureIndex = indexMember(*texture, "index");
    if (!textureIndex) return std::nullopt;
    const Json* entry = objectAt(document, "textures", *textureIndex);
    if (entry == nullptr) return std::nullopt;
    const std::optional<std::uint64_t> source = indexMember(*entry, "source");
    if (!source || *source >= imageCount) return std::nullopt;
    result.baseColorImage = static_cast<std::size_t>(*source);
  }
  // Every other alpha mode, or none, leaves `blended` at its initial value.
  if (const std::optional<std::string> alphaMode = jsonString(material, "alphaMode"); alphaMode == "BLEND") {
    result.blended = true;
  }
  if (const Json* emissive = jsonMember(material, "emissiveFactor"); emissive != nullptr) {
    result.emission = colorOf(emissive);
    // Stays null unless the whole path through the extension exists, and then the intensity
    // becomes 1. Without an emissive factor the strength is not looked at.
    const Json* strength = nullptr;
    if (const Json* extensions = jsonMember(material, "extensions"); extensions != nullptr) {
      if (const Json* extension = jsonMember(*extensions, "KHR_materials_emissive_strength"); extension != nullptr) {
        strength = jsonMember(*extension, "emissiveStrength");
      }
    }
    result.emissionIntensity = numberOr(strength, 1);
  }
  return result;
}

// Accepts only a PNG stored in the binary chunk. A `uri` would point to data outside it, and a
// missing type compares unequal to the expected one and is refused as well.
std::optional<SensorModelImage> imageOf(const Document& document, const Json& image) {
  if (!image.is_object() || jsonMember(image, "uri") != nullptr) return std::nullopt;
  if (jsonString(image, "mimeType") != "image/png") return std::nullopt;
  const std::optional<std::span<const std::uint8_t>> view = bufferView(document, jsonMember(image, "bufferView"));
  if (!view) return std::nullopt;
  return decodeSensorModelPNG(*view, limits::kMaxImageSide);
}

std::optional<SensorModel> modelOf(Document& document) {
  const Json* asset = jsonMember(document.root, "asset");
  if (asset == nullptr || jsonString(*asset, "version") != "2.0") return std::nullopt;
  // The counts first: they bound everything that follows.
  const Json* nodes = arrayMember(document.root, "nodes", 1, limits::kMaxNodes);
  const Json* meshes = arrayMember(document.root, "meshes", 0, limits::kMaxMeshes);
  const Json* materials = arrayMember(document.root, "materials", 1, limits::kMaxMaterials);
  const Json* images = arrayMember(document.root, "images", 0, limits::kMaxImages);
  if (nodes == nullptr || meshes == nullptr || materials == nullptr || images == nullptr) return std::nullopt;

  SensorModel model;
  // An image is either appended or ends the parse, so its position here equals its position in the
  // JSON. The indices kept by materials rely on that, and those kept by primitives rely on the
  // same for the materials below.
  for (const Json& image : *images) {
    std::optional<SensorModelImage> decoded = imageOf(document, image);
    if (!decoded) return std::nullopt;
    model.images.push_back(std::move(*decoded));
  }
  for (const Json& material : *materials) {
    std::optional<SensorModelMaterial> built = materialOf(document, material, model.images.size());
    if (!built) return std::nullopt;
    model.materials.push_back(std::move(*built));
  }
  for (const Json& node : *nodes) {
    std::optional<SensorModelNode> built = nodeOf(document, node, model.materials.size());
    if (!built) return std::nullopt;
    model.nodes.push_back(std::move(*built));
  }
  return model;
}

}  // namespace

// Works on memory alone, so it can be used without a file. Vertex data, names and pixels are
// copied into the model, and `bytes`, the chunks and the parsed tree are no longer needed once it
// returns.
std::optional<SensorModel> parseSensorModel(std::span<const std::uint8_t> bytes, std::string_view expectedDigest) {
  // The size bounds come before the digest, so an oversized input costs nothing.
  if (bytes.size() < limits::kMinFileBytes || bytes.size() > limits::kMaxFileBytes) return std::nullopt;
  // The texts are compared as they are, so a digest written in upper case would not match.
  if (lowercaseSHA256Hex(bytes) != expectedDigest) return std::nullopt;
  const std::optional<SensorModelChunks> chunks = splitSensorModelChunks(bytes);
  if (!chunks) return std::nullopt;
  JSONReadLimits jsonLimits;
  jsonLimits.maxBytes = limits::kMaxFileBytes;
  jsonLimits.maxDepth = 16;
  jsonLimits.maxValues = limits::kMaxFileBytes;  // never more values than bytes
  // The parser wants a place for its error, but the details go no further: callers learn only that
  // there is no model.
  Error error;
  const std::optional<Json> root = parseStrictJSON(chunks->json, jsonLimits, &error);
  if (!root || !root->is_object()) return std::nullopt;
  Document document{*root, chunks->binary};
  return modelOf(document);
}

// The digest is taken over the same bytes in memory that are then parsed, so a change to the file
// after the read cannot slip between check and use. A relative path is resolved against the
// working directory.
std::optional<SensorModel> loadSensorModel(const std::filesystem::path& file, std::string_view expectedDigest) {
  // The reader checks the open file's size against the bounds before reading
  // and refuses anything but a regular file (a FIFO cannot hang the view).
  const std::optional<std::vector<std::uint8_t>> bytes =
      readRegularFileAt(AT_FDCWD, file.string(), limits::kMinFileBytes, limits::kMaxFileBytes);
  if (!bytes) return std::nullopt;
  return parseSensorModel(*bytes, expectedDigest);
}

}  // namespace ostrel::studio
