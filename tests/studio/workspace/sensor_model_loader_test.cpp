/*
 * Checks that the loader turns a valid file into plain data and gives no model for a broken one.
 * Tests start from validModelParts, edit its JSON or binary chunk, or tamper with the framed
 * bytes, and pass the result to parseTrusted. That takes the digest from the finished bytes, so a
 * refusal there comes from another rule than the digest. The later tests pin down defaults,
 * strided and unaligned reads, the picture size and the limit on copied vertex data.
 */
#include "studio/workspace/sensor_model_loader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/digest.h"
#include "tests/studio/workspace/sensor_model_file_builder.h"
#include "tests/support/file_writing.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio {
namespace {

using testing::ModelFileParts;
using testing::validModelParts;

// Every rule but the digest: the input carries its own digest.
std::optional<SensorModel> parseTrusted(const std::vector<std::uint8_t>& file) {
  return parseSensorModel(file, lowercaseSHA256Hex(file));
}

// Each call starts from fresh parts, so an edit cannot leak into the next case. Framing and digest
// follow the edit, but the buffer's byteLength in the JSON stays as addView or the edit last set
// it.
std::optional<SensorModel> parseEdited(const std::function<void(ModelFileParts&)>& edit) {
  ModelFileParts parts = validModelParts();
  edit(parts);
  return parseTrusted(parts.file());
}

// What the file leaves out shows the defaults: the node has no transform, so its translation is
// zero and its rotation the identity quaternion, with the 1 in last place; metalness, roughness
// and alpha are 1.
TEST(SensorModelLoader, ReadsTheValidModelIntoPlainData) {
  const std::optional<SensorModel> model = parseTrusted(validModelParts().file());
  ASSERT_TRUE(model.has_value());
  ASSERT_EQ(model->nodes.size(), 1u);
  const SensorModelNode& node = model->nodes[0];
  EXPECT_EQ(node.name, "body");
  EXPECT_EQ(node.translation, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(node.rotation, (std::array<double, 4>{0, 0, 0, 1}));
  ASSERT_EQ(node.primitives.size(), 1u);
  const SensorModelPrimitive& primitive = node.primitives[0];
  EXPECT_EQ(primitive.positions, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(primitive.normals, (std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1}));
  EXPECT_EQ(primitive.textureCoordinates, (std::vector<float>{0, 0, 1, 0, 0, 1}));
  EXPECT_EQ(primitive.indices, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(primitive.material, 1u);

  ASSERT_EQ(model->materials.size(), 2u);
  const SensorModelMaterial& plain = model->materials[0];
  EXPECT_EQ(plain.name, "plain");
  ASSERT_TRUE(plain.baseColor.has_value());
  EXPECT_DOUBLE_EQ(plain.baseColor->red, 0.5);
  EXPECT_DOUBLE_EQ(plain.baseColor->blue, 0.125);
  EXPECT_DOUBLE_EQ(plain.baseColor->alpha, 1);
  EXPECT_FALSE(plain.baseColorImage.has_value());
  EXPECT_DOUBLE_EQ(plain.metalness, 1);
  EXPECT_DOUBLE_EQ(plain.roughness, 1);
  EXPECT_FALSE(plain.doubleSided);
  EXPECT_FALSE(plain.blended);
  EXPECT_FALSE(plain.emission.has_value());
  // The index is resolved through two lists: texture index 0 picks textures[0], whose source 0
  // picks images[0]. The result is an image index, not a texture index.
  EXPECT_EQ(model->materials[1].baseColorImage, std::optional<std::size_t>{0});

  ASSERT_EQ(model->images.size(), 1u);
  EXPECT_EQ(model->images[0].width, 2u);
  EXPECT_EQ(model->images[0].height, 3u);
  // Equal bytes show that rows stay top first and that colour is not multiplied by alpha: the
  // pixel 255, 255, 255, 128 comes back as it went in.
  EXPECT_EQ(model->images[0].rgba, testing::testPictureRGBA());
}

TEST(SensorModelLoader, AcceptsOnlyTheExpectedDigest) {
  std::vector<std::uint8_t> file = validModelParts().file();
  const std::string digest = lowercaseSHA256Hex(file);
  EXPECT_TRUE(parseSensorModel(file, digest).has_value());
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(parseSensorModel(file, upper).has_value()) << "the digest is compared in lower case";
  EXPECT_FALSE(parseSensorModel(file, "").has_value());
  // A change in the JSON's padding keeps every rule but the digest.
  file[20 + 1] = ' ';
  EXPECT_FALSE(parseSensorModel(file, digest).has_value());
}

TEST(SensorModelLoader, RefusesFilesOutsideTheSizeBoundsWhateverTheirDigest) {
  // The header and two chunk headers take 12 + 8 + 8 = 28 bytes, so 27 is the longest file that
  // cannot hold them.
  const std::vector<std::uint8_t> tooShort(27, 0);
  EXPECT_FALSE(parseTrusted(tooShort).has_value());
  // A valid model padded in its binary chunk to one byte past 2 MiB.
  ModelFileParts parts = validModelParts();
  const std::size_t framing = 28 + parts.json.dump().size();
  parts.binary.resize(2'097'152 + 1 - framing);
  // Keeps the buffer's length true to the resized chunk, so that the file size is the only rule
  // broken. The number now has seven digits, more than when the framing was measured, so the file
  // ends a few bytes beyond 2,097,153.
  parts.json["buffers"][0]["byteLength"] = parts.binary.size();
  std::vector<std::uint8_t> tooLong = parts.file();
  // The JSON's length may have changed with the buffer's: trim to the bound + 1.
  ASSERT_GE(tooLong.size(), 2'097'153u);
  EXPECT_FALSE(parseTrusted(tooLong).has_value());

  // The same bounds hold for the file on disk.
  const ostrel::testing::TemporaryFolder folder;
  ostrel::testing::writeFile(folder / "short.glb", tooShort);
  ostrel::testing::writeFile(folder / "long.glb", tooLong);
  EXPECT_FALSE(loadSensorModel(folder / "short.glb", lowercaseSHA256Hex(tooShort)).has_value());
  EXPECT_FALSE(loadSensorModel(folder / "long.glb", lowercaseSHA256Hex(tooLong)).has_value());
  // There are no bytes to hash here, so the digest is just a well-formed one. The call has to
  // return empty, as an exception would fail the test.
  EXPECT_FALSE(loadSensorModel(folder / "missing.glb", lowercaseSHA256Hex(tooShort)).has_value());
  EXPECT_FALSE(loadSensorModel(folder.path(), lowercaseSHA256Hex(tooShort)).has_value()) << "a folder";
}

TEST(SensorModelLoader, LoadsTheFileOnDisk) {
  const std::vector<std::uint8_t> file = validModelParts().file();
  const ostrel::testing::TemporaryFolder folder;
  ostrel::testing::writeFile(folder / "model.glb", file);
  EXPECT_TRUE(loadSensorModel(folder / "model.glb", lowercaseSHA256Hex(file)).has_value());
}

// A way to build a file, and whether it must load. The JSON comes as text so that a case can break
// its syntax or encoding, which an edited Json object could not express.
struct ContainerCase {
  const char* name;
  std::function<std::vector<std::uint8_t>(const std::string& json, const std::vector<std::uint8_t>& binary)> build;
  bool loads;
};

// Offsets the cases use: 0 magic, 4 version, 8 file length, 12 JSON chunk length, 16 JSON chunk
// type, 20 JSON text. With n bytes of JSON, the BIN chunk's length is at 20 + n and its type at 24
// + n.
TEST(SensorModelLoader, AcceptsExactlyTheHeaderAndTwoChunks) {
  // Overwrites one little-endian word in a copy of the file. The size does not change, so the
  // other offsets still hold. The cases capture this lambda by reference, so they must not outlive
  // it.
  auto word = [](std::vector<std::uint8_t> file, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) file[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    return file;
  };
  const std::vector<ContainerCase> cases{
      {"as framed", [](const std::string& j, const std::vector<std::uint8_t>& b) { return testing::frameModelFile(j, b); },
       true},
      {"unpadded JSON of any length",
       [](const std::string& j, const std::vector<std::uint8_t>& b) { return testing::frameModelFile(j + " ", b); },
       true},
      {"an extra chunk after BIN",
       [](const std::string& j, const std::vector<std::uint8_t>& b) {
         // A complete third chunk: length 4, a type and 4 bytes. The header's length counts these
         // 12 bytes, so only the number of chunks is wrong.
         return testing::frameModelFile(j, b, {4, 0, 0, 0, 'E', 'X', 'T', 0, 1, 2, 3, 4});
       },
       false},
      {"a JSON chunk length larger than the file",
       [&](const std::string& j, const std::vector<std::uint8_t>& b) {
         // This is 4,294,967,040 bytes: the length has to be compared with what the file holds
         // before it is used to step to the next chunk.
         return word(testing::frameModelFile(j, b), 12, 0xFFFFFF00);
       },
       false},
      {"a JSON chunk length one past what the file holds",
       [&](const std::string& j, const std::vector<std::uint8_t>& b) {
         const std::vector<std::uint8_t> file = testing::frameModelFile(j, b);
         // Without its 28 header bytes the file has room for JSON and binary together, and one
         // more is the smallest length that cannot fit. With 100 bytes of JSON and 40 of binary,
         // the file has 168 bytes and the length becomes 141.
         return word(file, 12, static_cast<std::uint32_t>(file.size() - 28 + 1));
       },
       false},
      {"a header length that differs from the file size",
       [&](const std::string& j, const std::vector<std::uint8_t>& b) {
         const std::vector<std::uint8_t> file = testing::frameModelFile(j, b);
         return word(file, 8, static_cast<std::uint32_t>(file.size() + 1));
       },
       false},
      {"a BIN chunk length short of the file",
       [&](const std::string& j, const std::vector<std::uint8_t>& b) {
         // The last 4 bytes now belong to no chunk, while the header's file length is still right.
         return word(testing::frameModelFile(j, b), 20 + j.size(), static_cast<std::uint32_t>(b.size() - 4));
       },
       false},
      {"another magic",
       [&](const std::string& j, const std::vector<std::uint8_t>& b) { return word(testing::frameModelFile(j, b), 0, 0x46546C66); },
       false},
      {"version 1",
       [&](const std::string& j, const std::vector<std::uint8_t>& b) { return word(testing::frameModelFile(j, b), 4, 1); },
       false},
      {"another JSON chunk type",
       [&](const std::string& j, const std::vector<std::uint8_t>& b) { return word(testing::frameModelFile(j, b), 16, 0x4E4F534B); },
       false},
      {"another BIN chunk type",
       [&](const std::string& j, const std::vector<std::uint8_t>& b) {
         // Differs from the right type in its last byte alone, 1 instead of 0, so comparing the
         // first three bytes would not be enough.
         return word(testing::frameModelFile(j, b), 24 + j.size(), 0x014E4942);
       },
       false},
      {"a JSON array", [](const std::string&, const std::vector<std::uint8_t>& b) { return testing::frameModelFile("[]", b); },
       false},
      {"JSON that is not UTF-8",
       [](const std::string& j, const std::vector<std::uint8_t>& b) {
         std::string text = j;
         // The byte 0xFF occurs in no UTF-8 text. It goes inside the quoted name and framing comes
         // afterwards, so syntax and lengths stay right and only the encoding is wrong.
         text.insert(text.find("\"body\"") + 1, "\xFF");
         return testing::frameModelFile(text, b);
       },
       false},
      {"truncated JSON",
       [](const std::string& j, const std::vector<std::uint8_t>& b) { return testing::frameModelFile(j.substr(0, j.size() - 1), b); },
       false},
  };
  const ModelFileParts parts = validModelParts();
  for (const ContainerCase& c : cases) {
    EXPECT_EQ(parseTrusted(c.build(parts.json.dump(), parts.binary)).has_value(), c.loads) << c.name;
  }
}

struct RuleCase {
  const char* name;
  std::function<void(ModelFileParts&)> edit;
};

// The round brackets matter: they repeat the entry count times, where braces would build a list of
// the two values.
Json copies(const Json& entry, std::size_t count) { return Json(std::vector<Json>(count, entry)); }

// A refusal does not say which rule caused it, so some edits carry a second change that keeps a
// neighbouring rule satisfied.
TEST(SensorModelLoader, RefusesTheWholeModelOnAnyBrokenRule) {
  const std::vector<RuleCase> cases{
      {"asset version 2.1", [](ModelFileParts& p) { p.json["asset"]["version"] = "2.1"; }},
      {"asset version as a number", [](ModelFileParts& p) { p.json["asset"]["version"] = 2.0; }},
      {"no asset", [](ModelFileParts& p) { p.json.erase("asset"); }},
      {"no nodes", [](ModelFileParts& p) { p.json["nodes"] = Json::array(); }},
      {"129 nodes", [](ModelFileParts& p) { p.json["nodes"] = copies(p.json["nodes"][0], 129); }},
      {"129 meshes", [](ModelFileParts& p) { p.json["meshes"] = copies(p.json["meshes"][0], 129); }},
      {"no materials", [](ModelFileParts& p) { p.json["materials"] = Json::array(); }},
      {"33 materials", [](ModelFileParts& p) { p.json["materials"] = copies(p.json["materials"][0], 33); }},
      {"9 images", [](ModelFileParts& p) { p.json["images"] = copies(p.json["images"][0], 9); }},
      {"no images key",
       [](ModelFileParts& p) {
         p.json.erase("images");
         // Otherwise material 1 would still lead, through its texture, to a picture that is gone,
         // which breaks a rule of its own.
         p.json["materials"][1]["pbrMetallicRoughness"].erase("baseColorTexture");
       }},
      {"a node with children", [](ModelFileParts& p) { p.json["nodes"][0]["children"] = Json::array(); }},
      {"a node with a skin", [](ModelFileParts& p) { p.json["nodes"][0]["skin"] = 0; }},
      {"a node with a matrix", [](ModelFileParts& p) { p.json["nodes"][0]["matrix"] = copies(0, 16); }},
      {"a node selecting a missing mesh", [](ModelFileParts& p) { p.json["nodes"][0]["mesh"] = 1; }},
      {"a node mesh index of 0.5", [](ModelFileParts& p) { p.json["nodes"][0]["mesh"] = 0.5; }},
      {"a node that is no object", [](ModelFileParts& p) { p.json["nodes"][0] = 0; }},
      {"a mesh without primitives", [](ModelFileParts& p) { p.json["meshes"][0]["primitives"] = Json::array(); }},
      {"a mesh of 17 primitives",
       [](ModelFileParts& p) { p.json["meshes"][0]["primitives"] = copies(p.json["meshes"][0]["primitives"][0], 17); }},
      {"a primitive with mode 1", [](ModelFileParts& p) { p.json["meshes"][0]["primitives"][0]["mode"] = 1; }},
      {"a primitive without NORMAL",
       [](ModelFileParts& p) { p.json["meshes"][0]["primitives"][0]["attributes"].erase("NORMAL"); }},
      {"a primitive without indices", [](ModelFileParts& p) { p.json["meshes"][0]["primitives"][0].erase("indices"); }},
      {"a primitive selecting a missing material",
       [](ModelFileParts& p) { p.json["meshes"][0]["primitives"][0]["material"] = 2; }},
      {"an accessor with sparse", [](ModelFileParts& p) { p.json["accessors"][0]["sparse"] = Json::object(); }},
      {"a float accessor of four components", [](ModelFileParts& p) { p.json["accessors"][1]["type"] = "VEC4"; }},
      {"texture coordinates of three components", [](ModelFileParts& p) { p.json["accessors"][2]["type"] = "VEC3"; }},
      {"positions of 16-bit components", [](ModelFileParts& p) { p.json["accessors"][0]["componentType"] = 5123; }},
      {"an index accessor of unsigned bytes", [](ModelFileParts& p) { p.json["accessors"][3]["componentType"] = 5121; }},
      {"an index accessor of VEC3", [](ModelFileParts& p) { p.json["accessors"][3]["type"] = "VEC3"; }},
      {"an index count of 4",
       [](ModelFileParts& p) {
         p.json["accessors"][3]["count"] = 4;
         // The fourth index falls on the two zero bytes that pad the chunk before the picture, so
         // it reads as vertex 0 and is in range.
         p.json["bufferViews"][3]["byteLength"] = 8;  // room enough: only the multiple of 3 fails
       }},
      {"an index equal to the vertex count",
       [](ModelFileParts& p) {
         // Four bytes into the view is the third 16-bit index. Its low byte goes from 2 to 3,
         // while three vertices allow only 0 to 2.
         const std::size_t at = p.json["bufferViews"][3]["byteOffset"].get<std::size_t>() + 4;
         p.binary[at] = 3;
       }},
      {"a normal count other than the position count",
       [](ModelFileParts& p) { p.json["accessors"][1]["count"] = 2; }},
      {"a texture coordinate count other than the position count",
       [](ModelFileParts& p) { p.json["accessors"][2]["count"] = 2; }},
      {"a vertex count of 0", [](ModelFileParts& p) { p.json["accessors"][0]["count"] = 0; }},
      {"more vertices than the view holds", [](ModelFileParts& p) {
         // All three counts rise together, so they still agree with each other. Four positions of
         // 12 bytes need 48, but the view holds 36.
         for (int a = 0; a < 2; ++a) p.json["accessors"][a]["count"] = 4;
         p.json["accessors"][2]["count"] = 4;
       }},
      {"an accessor offset that leaves too few vertices",
       [](ModelFileParts& p) { p.json["accessors"][0]["byteOffset"] = 4; }},
      {"a stride of 0", [](ModelFileParts& p) { p.json["bufferViews"][0]["byteStride"] = 0; }},
      {"a stride below the element size", [](ModelFileParts& p) { p.json["bufferViews"][0]["byteStride"] = 8; }},
      {"a stride above 256", [](ModelFileParts& p) { p.json["bufferViews"][0]["byteStride"] = 260; }},
      {"more indices than the view holds", [](ModelFileParts& p) { p.json["accessors"][3]["byteOffset"] = 2; }},
      {"a view of another buffer", [](ModelFileParts& p) { p.json["bufferViews"][0]["buffer"] = 1; }},
      {"a view of zero bytes", [](ModelFileParts& p) { p.json["bufferViews"][0]["byteLength"] = 0; }},
      {"a view past the buffer", [](ModelFileParts& p) { p.json["bufferViews"][4]["byteLength"] = p.binary.size(); }},
      {"a view offset past the buffer",
       [](ModelFileParts& p) { p.json["bufferViews"][0]["byteOffset"] = p.binary.size() + 1; }},
      {"an accessor selecting a missing view", [](ModelFileParts& p) { p.json["accessors"][0]["bufferView"] = 9; }},
      {"an attribute selecting a missing accessor",
       [](ModelFileParts& p) { p.json["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = 9; }},
      {"an attribute index as a string",
       [](ModelFileParts& p) { p.json["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = "0"; }},
      {"an image with a uri", [](ModelFileParts& p) { p.json["images"][0]["uri"] = "mark.png"; }},
      {"an image of JPEG", [](ModelFileParts& p) { p.json["images"][0]["mimeType"] = "image/jpeg"; }},
      {"an image whose bytes are no PNG",
       [](ModelFileParts& p) {
         const std::size_t at = p.json["bufferViews"][4]["byteOffset"].get<std::size_t>();
         p.binary[at + 1] = 'X';
       }},
      {"an image cut short",
       [](ModelFileParts& p) {
         // Takes off the 12-byte IEND chunk and 8 bytes before it; the signature and the image
         // header stay intact, so checking those alone would not notice.
         p.json["bufferViews"][4]["byteLength"] = p.json["bufferViews"][4]["byteLength"].get<std::size_t>() - 20;
       }},
      {"an image 4097 pixels wide",
       [](ModelFileParts& p) {
         // A well-formed PNG one pixel wider than the 4096 that a later test expects to load. It
         // gets a view of its own, and the old picture's view stays unused.
         p.json["images"][0]["bufferView"] =
             p.addView(testing::encodeTestPNG(4097, 1, std::vector<std::uint8_t>(4097 * 4, 7)));
       }},
      {"a material without pbrMetallicRoughness",
       [](ModelFileParts& p) { p.json["materials"][0].erase("pbrMetallicRoughness"); }},
      {"a texture selecting a missing entry",
       [](ModelFileParts& p) { p.json["materials"][1]["pbrMetallicRoughness"]["baseColorTexture"]["index"] = 1; }},
      {"a texture whose source is a missing image", [](ModelFileParts& p) { p.json["textures"][0]["source"] = 1; }},
      {"a rotation of 4 entries that are not numbers",
       [](ModelFileParts& p) { p.json["nodes"][0]["rotation"] = {"a", "b", "c", "d"}; }},
  };
  for (const RuleCase& c : cases) {
    EXPECT_FALSE(parseEdited(c.edit).has_value()) << c.name;
  }
}

TEST(SensorModelLoader, ReadsDefaultsAndIgnoresWhatTheRulesLetPass) {
  {
    const auto model = parseEdited([](ModelFileParts& p) {
      p.json["meshes"][0]["primitives"][0].erase("material");
      // Leaving out the mesh index means mesh 0: the checks below still find primitives[0] on this
      // node.
      p.json["nodes"][0].erase("mesh");
      // A rotation with the wrong number of entries is dropped and the model kept, unlike four
      // entries that are not numbers, which refuse the whole model. The scale of four entries
      // below is dropped too and stays 1, 1, 1.
      p.json["nodes"][0]["rotation"] = {0.5, 0.5, 0.5};
      p.json["nodes"][0]["translation"] = {1.5, -2, 3};
      p.json["nodes"][0]["scale"] = {2, 2, 2, 2};
    });
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->nodes[0].primitives[0].material, 0u) << "a primitive without material uses material 0";
    EXPECT_EQ(model->nodes[0].rotation, (std::array<double, 4>{0, 0, 0, 1})) << "a rotation of 3 numbers is ignored";
    EXPECT_EQ(model->nodes[0].translation, (std::array<double, 3>{1.5, -2, 3}));
    EXPECT_EQ(model->nodes[0].scale, (std::array<double, 3>{1, 1, 1}));
  }
  {
    const auto model = parseEdited([](ModelFileParts& p) {
      // Not of unit length (0.01 + 0.81 = 0.82), yet expected back as given, so the loader must
      // not normalise it. Neither 0.1 nor 0.9 is exact in binary, which makes the step through
      // float visible.
      p.json["nodes"][0]["rotation"] = {0, 0, 0.1, 0.9};
      p.json["meshes"][0]["primitives"][0]["attributes"].erase("TEXCOORD_0");
      p.json["meshes"][0]["primitives"][0]["mode"] = 4;
    });
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->nodes[0].rotation, (std::array<double, 4>{0, 0, double{0.1f}, double{0.9f}}))
        << "transforms are single-precision values widened";
    EXPECT_TRUE(model->nodes[0].primitives[0].textureCoordinates.empty());
  }
}

// The first material sets each property to something other than its default. The second mixes in
// values that are incomplete or of the wrong type, which are passed over without refusing the
// model.
TEST(SensorModelLoader, ReadsMaterialPropertiesAndColourFactors) {
  const auto model = parseEdited([](ModelFileParts& p) {
    Json& plain = p.json["materials"][0];
    plain["pbrMetallicRoughness"]["baseColorFactor"] = {0.1, 0.2, 0.3, 0.4};
    // An explicit zero must not be taken for a missing factor, which would give 1.
    plain["pbrMetallicRoughness"]["metallicFactor"] = 0;
    plain["pbrMetallicRoughness"]["roughnessFactor"] = 0.25;
    plain["doubleSided"] = true;
    plain["alphaMode"] = "BLEND";
    plain["emissiveFactor"] = {1, 0.5, 0};
    plain["extensions"] = {{"KHR_materials_emissive_strength", {{"emissiveStrength", 3.5}}}};
    Json& marked = p.json["materials"][1];
    marked["pbrMetallicRoughness"]["baseColorFactor"] = {0.1, 0.2};
    marked["emissiveFactor"] = {1, 1, 1};
    marked["doubleSided"] = 1;
    marked["alphaMode"] = "MASK";
  });
  ASSERT_TRUE(model.has_value());
  const SensorModelMaterial& plain = model->materials[0];
  ASSERT_TRUE(plain.baseColor.has_value());
  EXPECT_DOUBLE_EQ(plain.baseColor->alpha, 0.4) << "a fourth entry sets the alpha";
  EXPECT_DOUBLE_EQ(plain.metalness, 0);
  EXPECT_DOUBLE_EQ(plain.roughness, 0.25);
  EXPECT_TRUE(plain.doubleSided);
  EXPECT_TRUE(plain.blended);
  ASSERT_TRUE(plain.emission.has_value());
  EXPECT_DOUBLE_EQ(plain.emission->green, 0.5);
  // The strength is kept beside the colour and not multiplied into it: green stays 0.5 and does
  // not become 1.75.
  EXPECT_DOUBLE_EQ(plain.emissionIntensity, 3.5);

  const SensorModelMaterial& marked = model->materials[1];
  EXPECT_FALSE(marked.baseColor.has_value()) << "a factor of two numbers leaves the diffuse without contents";
  // The short factor costs only the colour; the texture in the same block is still read.
  EXPECT_EQ(marked.baseColorImage, std::optional<std::size_t>{0});
  EXPECT_DOUBLE_EQ(marked.emissionIntensity, 1);
  EXPECT_FALSE(marked.doubleSided) << "only a boolean true makes a material double-sided";
  EXPECT_FALSE(marked.blended);
}

TEST(SensorModelLoader, ReadsStridedVertexDataAtUnalignedOffsets) {
  // Positions interleaved with normals at an odd offset: 1 byte of padding,
  // then per vertex 3 position floats and 3 normal floats (stride 24).
  const auto model = parseEdited([](ModelFileParts& p) {
    const std::vector<float> interleaved{0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 1};
    std::vector<std::uint8_t> bytes{0xEE};
    const std::vector<std::uint8_t> floats = testing::bytesOf(interleaved);
    bytes.insert(bytes.end(), floats.begin(), floats.end());
    const std::size_t view = p.addView(bytes);
    p.json["bufferViews"][view]["byteStride"] = 24;
    p.json["accessors"][0] = {{"bufferView", view}, {"byteOffset", 1}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}};
    // Vertex i has its normal at 13 + 24 * i: 13, 37 and 61. The last one ends at 61 + 12 = 73,
    // exactly the view's size. A room check must therefore count 12 bytes for the last element and
    // not a whole stride, since 13 + 3 * 24 = 85 would refuse this file.
    p.json["accessors"][1] = {{"bufferView", view}, {"byteOffset", 13}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}};
    // 32-bit indices at an offset that is not a multiple of 4 in the buffer.
    const std::vector<std::uint32_t> indices{2, 1, 0};
    // addView starts the view on a multiple of 4, so these two filler bytes leave each 32-bit
    // index two bytes past such a boundary.
    std::vector<std::uint8_t> indexBytes{0, 0};
    const std::vector<std::uint8_t> raw = testing::bytesOf(indices);
    indexBytes.insert(indexBytes.end(), raw.begin(), raw.end());
    p.json["accessors"][3] = {{"bufferView", p.addView(indexBytes)}, {"byteOffset", 2}, {"componentType", 5125},
                              {"count", 3}, {"type", "SCALAR"}};
  });
  ASSERT_TRUE(model.has_value());
  const SensorModelPrimitive& primitive = model->nodes[0].primitives[0];
  EXPECT_EQ(primitive.positions, (std::vector<float>{0, 0, 0, 2, 0, 0, 0, 2, 0}));
  EXPECT_EQ(primitive.normals, (std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1}));
  EXPECT_EQ(primitive.indices, (std::vector<std::uint32_t>{2, 1, 0}));
}

TEST(SensorModelLoader, AcceptsAPictureOfTheLargestSide) {
  const auto model = parseEdited([](ModelFileParts& p) {
    // With the refusal of 4097 in the rule table, this fixes the limit from both sides.
    p.json["images"][0]["bufferView"] = p.addView(testing::encodeTestPNG(4096, 1, std::vector<std::uint8_t>(4096 * 4, 9)));
  });
  ASSERT_TRUE(model.has_value());
  EXPECT_EQ(model->images[0].width, 4096u);
}

// Many nodes may read the same large mesh again; the copies the model holds
// stay bounded however often the file repeats itself.
TEST(SensorModelLoader, BoundsTheVertexDataCopiedOutOfARepetitiveFile) {
  auto bigModel = [](std::size_t nodes) {
    ModelFileParts parts = validModelParts();
    // The positions take 1,200,000 bytes and the 300,000 indices 600,000, which together leave the
    // file under the bound of 2,097,152.
    const std::size_t vertices = 100'000;
    std::vector<float> positions(vertices * 3, 0.0f);
    for (std::size_t i = 0; i < vertices; ++i) positions[i * 3] = static_cast<float>(i);
    std::vector<std::uint16_t> indices(300'000);
    // Staying below 60,000 keeps each index within 16 bits and below the 100,000 vertices; their
    // number, 300,000, is a multiple of 3 as the loader requires.
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint16_t>(i % 60'000);
    const std::size_t positionView = parts.addView(testing::bytesOf(positions));
    const std::size_t indexView = parts.addView(testing::bytesOf(indices));
    parts.json["accessors"][0] = {{"bufferView", positionView}, {"componentType", 5126}, {"count", vertices}, {"type", "VEC3"}};
    parts.json["accessors"][3] = {{"bufferView", indexView}, {"componentType", 5123}, {"count", indices.size()}, {"type", "SCALAR"}};
    Json& primitive = parts.json["meshes"][0]["primitives"][0];
    // Normals read the position accessor again: the counts match and the file does not grow, yet
    // the model holds a second copy. TEXCOORD_0 is left out because its accessor still counts 3
    // entries.
    primitive["attributes"] = {{"POSITION", 0}, {"NORMAL", 0}};
    // The copies are finished before the old array is replaced, so reading through the reference
    // works here; after this line it dangles and must not be used. Sixteen stays within the
    // primitive limit, as 17 are refused above.
    parts.json["meshes"][0]["primitives"] = copies(primitive, 16);
    parts.json["nodes"] = copies(parts.json["nodes"][0], nodes);
    return parts.file();
  };
  const std::vector<std::uint8_t> once = bigModel(1);
  // Rules out the file size as a cause: going from one node to 128 adds only a few kilobytes of
  // JSON.
  ASSERT_LE(once.size(), 2'097'152u);
  EXPECT_TRUE(parseTrusted(once).has_value()) << "one node of sixteen of the largest primitives loads";
  // One primitive copies 300,000 position floats, as many normal floats and 300,000 indices
  // widened to 32 bits, 3,600,000 bytes in all. Sixteen make 57.6 million for one node, which
  // loads; 128 nodes would make about 7.4 billion.
  EXPECT_FALSE(parseTrusted(bigModel(128)).has_value());
}

}  // namespace
}  // namespace ostrel::studio
