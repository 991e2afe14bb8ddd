// Writes the sensor's 3D model file the studio ships (OstrelSensor.glb): a
// slab of the sensor's 950 : 1350 proportions whose two cut corners lie along
// its bottom short edge, with a plain front (facing -z) and a marked rear
// (facing +z, towards the orientation view's camera in the native pose).
//
// The output is byte-for-byte deterministic: the committed file is this
// program's output, and the build checks that file's SHA-256. After changing
// anything here, run
//   ostrel-make-sensor-model resources/OstrelSensor.glb
// and set OSTREL_SENSOR_MODEL_SHA256's default to the new file's digest.
//
// Units: scene units, chosen for the orientation view's orthographic camera
// (scale 6.3, so about 12.6 units shown vertically): the long side of 8.1
// units takes about two thirds of that height in any quarter turn, leaving
// room for the tilt and the glow around the sensor.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

// 5.7 / 8.1 and 950 / 1350 are both about 0.704. Change width and height together to keep the
// proportions.
constexpr double kWidth = 5.7;       // short side, x
constexpr double kHeight = 8.1;      // long side, y (950 : 1350)
constexpr double kThickness = 0.5;   // z
constexpr double kCornerCut = 0.9;   // the two 45-degree cuts at the bottom edge
constexpr double kTopRadius = 0.4;   // the two rounded top corners
// Six steps of 15 degrees give seven points per rounded corner.
constexpr int kArcSegments = 6;
// 96 / 136 is about 0.706, close enough to the face's 0.704 that the ring still looks round when
// the picture is stretched over the face.
constexpr int kMarkWidth = 96;       // the rear mark's picture, of the face's proportions
constexpr int kMarkHeight = 136;
constexpr int kSupersampling = 4;

struct Point {
  double x;
  double y;
};

// The face's outline, counter-clockwise seen from +z, starting at the left
// end of the bottom edge.
std::vector<Point> outline() {
  const double left = -kWidth / 2;
  const double right = kWidth / 2;
  const double bottom = -kHeight / 2;
  const double top = kHeight / 2;
  // The bottom corners themselves are left out, so the straight edges between neighbouring points
  // form the cuts. The third point ends the right-hand cut.
  std::vector<Point> points{{left + kCornerCut, bottom}, {right - kCornerCut, bottom}, {right, bottom + kCornerCut}};
  // Runs from 0 to 90 degrees, from the right edge up to the top edge. Both ends are included, so
  // no extra points are needed where the arc meets the straight sides.
  for (int i = 0; i <= kArcSegments; ++i) {
    const double angle = (std::numbers::pi / 2) * i / kArcSegments;
    points.push_back({right - kTopRadius + kTopRadius * std::cos(angle), top - kTopRadius + kTopRadius * std::sin(angle)});
  }
  // Runs on from 90 to 180 degrees. The step from the previous arc's last point to this one's
  // first is the flat top edge.
  for (int i = 0; i <= kArcSegments; ++i) {
    const double angle = (std::numbers::pi / 2) * (1.0 + static_cast<double>(i) / kArcSegments);
    points.push_back({left + kTopRadius + kTopRadius * std::cos(angle), top - kTopRadius + kTopRadius * std::sin(angle)});
  }
  // The eighteenth and last point (3 + 7 + 7 + 1). The list doesn't repeat its first point: users
  // wrap around, and that closing edge is the left-hand cut.
  points.push_back({left, bottom + kCornerCut});
  return points;
}

// Vertex data in parallel flat arrays: three floats per vertex for positions and normals, two for
// texture coordinates where a mesh has them, and three indices per triangle.
struct Mesh {
  std::vector<float> positions;
  std::vector<float> normals;
  std::vector<float> textureCoordinates;
  std::vector<std::uint16_t> indices;

  std::uint16_t vertex(double x, double y, double z, double nx, double ny, double nz) {
    // The index is taken before the new values are added. It has 16 bits, which is ample here: the
    // housing has 19 face vertices and 72 rim vertices, 91 in all.
    const auto index = static_cast<std::uint16_t>(positions.size() / 3);
    for (double value : {x, y, z}) positions.push_back(static_cast<float>(value));
    for (double value : {nx, ny, nz}) normals.push_back(static_cast<float>(value));
    return index;
  }
};

// A face of the slab at depth z as a fan around the centre; `rear` faces +z.
void addFace(Mesh& mesh, const std::vector<Point>& points, bool rear) {
  const double z = rear ? kThickness / 2 : -kThickness / 2;
  const double nz = rear ? 1 : -1;
  auto add = [&](double x, double y) {
    const std::uint16_t index = mesh.vertex(x, y, z, 0, 0, nz);
    // Only the rear carries the picture. The vertical coordinate is measured down from the top
    // edge because glTF puts a texture's origin at the upper left: x = -2.85, y = 4.05 maps to (0,
    // 0).
    if (rear) {
      mesh.textureCoordinates.push_back(static_cast<float>((x + kWidth / 2) / kWidth));
      mesh.textureCoordinates.push_back(static_cast<float>((kHeight / 2 - y) / kHeight));
    }
    return index;
  };
  // The fan needs a centre from which the whole outline is visible, which holds because the
  // outline is convex around the origin.
  const std::uint16_t centre = add(0, 0);
  const auto first = static_cast<std::uint16_t>(centre + 1);
  for (const Point& point : points) add(point.x, point.y);
  const auto count = static_cast<std::uint16_t>(points.size());
  for (std::uint16_t i = 0; i < count; ++i) {
    const auto a = static_cast<std::uint16_t>(first + i);
    // The remainder closes the fan: with 18 points, the last triangle joins point 17 to point 0.
    const auto b = static_cast<std::uint16_t>(first + (i + 1) % count);
    // glTF treats counter-clockwise triangles as front-facing. The outline is counter-clockwise
    // only from +z, so the front face swaps a and b to be visible from -z.
    if (rear) {
      mesh.indices.insert(mesh.indices.end(), {centre, a, b});
    } else {
      mesh.indices.insert(mesh.indices.end(), {centre, b, a});
    }
  }
}

// The rim: one flat quad per outline edge, facing outwards.
void addRim(Mesh& mesh, const std::vector<Point>& points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point a = points[i];
    const Point b = points[(i + 1) % points.size()];
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length = std::hypot(dx, dy);
    // Turns the edge direction a quarter turn clockwise, which points outwards for a
    // counter-clockwise outline: the bottom edge runs along +x and gets the normal (0, -1). The
    // division needs neighbouring points to differ.
    const double nx = dy / length;
    const double ny = -dx / length;
    // Each quad gets four vertices of its own, since a shared vertex could hold only one normal
    // and the edges would no longer be shaded flat.
    const std::uint16_t v0 = mesh.vertex(a.x, a.y, -kThickness / 2, nx, ny, 0);
    const std::uint16_t v1 = mesh.vertex(b.x, b.y, -kThickness / 2, nx, ny, 0);
    const std::uint16_t v2 = mesh.vertex(b.x, b.y, kThickness / 2, nx, ny, 0);
    const std::uint16_t v3 = mesh.vertex(a.x, a.y, kThickness / 2, nx, ny, 0);
    mesh.indices.insert(mesh.indices.end(), {v0, v1, v2, v0, v2, v3});
  }
}

// --- The rear mark: a ring, a bar under it and two dots at the cut-corner end.

struct Rgb {
  double r, g, b;
};

// Colour of the mark at a point, with u and v from 0 to 1 and v growing downwards. The first shape
// that matches wins, so ink goes over the border and the plate is what remains. The sizes below
// are in picture pixels and don't follow kMarkWidth and kMarkHeight when those change, except for
// the horizontal centring.
Rgb markColourAt(double u, double v) {
  const Rgb plate{0.60, 0.63, 0.67};
  const Rgb ink{0.13, 0.18, 0.27};
  const Rgb border{0.42, 0.45, 0.50};
  const double x = u * kMarkWidth;
  const double y = v * kMarkHeight;
  const double ringDistance = std::hypot(x - kMarkWidth / 2.0, y - 52.0);
  if (ringDistance >= 13.0 && ringDistance <= 20.0) return ink;
  if (std::abs(x - kMarkWidth / 2.0) <= 26.0 && y >= 82.0 && y <= 88.0) return ink;
  for (double dotX : {kMarkWidth / 2.0 - 14.0, kMarkWidth / 2.0 + 14.0}) {
    if (std::hypot(x - dotX, y - 112.0) <= 3.5) return ink;
  }
  // Distance to the nearest picture edge, which makes the border a rectangular frame 1.5 pixels
  // wide.
  const double inset = std::min({x, y, kMarkWidth - x, kMarkHeight - y});
  if (inset >= 5.0 && inset <= 6.5) return border;
  return plate;
}

std::vector<std::uint8_t> drawMark() {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(static_cast<std::size_t>(kMarkWidth) * kMarkHeight * 4);
  for (int row = 0; row < kMarkHeight; ++row) {
    for (int column = 0; column < kMarkWidth; ++column) {
      Rgb sum{0, 0, 0};
      for (int sy = 0; sy < kSupersampling; ++sy) {
        for (int sx = 0; sx < kSupersampling; ++sx) {
          // Samples lie at the centres of a 4 by 4 grid inside the pixel, at 0.125, 0.375, 0.625
          // and 0.875, so shape edges come out smooth.
          const Rgb c = markColourAt((column + (sx + 0.5) / kSupersampling) / kMarkWidth,
                                     (row + (sy + 0.5) / kSupersampling) / kMarkHeight);
          sum.r += c.r;
          sum.g += c.g;
          sum.b += c.b;
        }
      }
      const double samples = kSupersampling * kSupersampling;
      for (double channel : {sum.r, sum.g, sum.b}) {
        // Averages the 16 samples before rounding. A plain plate pixel has red 0.60, stored as
        // 153.
        rgba.push_back(static_cast<std::uint8_t>(std::lround(channel / samples * 255.0)));
      }
      rgba.push_back(255);
    }
  }
  return rgba;
}

// --- A PNG written with stored (uncompressed) deflate blocks, so the bytes
// depend on nothing but this program.

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  // Inverting on entry and on return gives the start value PNG requires, and lets an earlier
  // result be passed as crc to continue over more data.
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied only for a set bit.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void appendBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Needs a type of exactly four characters. The length counts the data alone, while the checksum
// covers type and data.
void appendChunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
  appendBigEndian32(png, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  png.insert(png.end(), typed.begin(), typed.end());
  appendBigEndian32(png, crc32(typed.data(), typed.size()));
}

std::vector<std::uint8_t> encodePNG(int width, int height, const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> raw;
  for (int row = 0; row < height; ++row) {
    // PNG puts a filter byte before every row, so the raw data is 136 * (1 + 96 * 4) = 52360
    // bytes.
    raw.push_back(0);  // no filter
    const auto begin = rgba.begin() + static_cast<std::ptrdiff_t>(row) * width * 4;
    raw.insert(raw.end(), begin, begin + static_cast<std::ptrdiff_t>(width) * 4);
  }
  std::vector<std::uint8_t> zlib{0x78, 0x01};
  std::size_t offset = 0;
  // Runs at least once, so even empty data would get the final block that deflate requires.
  do {
    // A stored block's length field has 16 bits, hence the limit. The mark's 52360 bytes fit in
    // one block.
    const std::size_t block = std::min<std::size_t>(65535, raw.size() - offset);
    const bool last = offset + block == raw.size();
    zlib.push_back(last ? 1 : 0);
    // The length goes low byte first, followed by its complement: 52360 is 0xCC88, written as 88
    // CC 77 33.
    zlib.push_back(static_cast<std::uint8_t>(block));
    zlib.push_back(static_cast<std::uint8_t>(block >> 8));
    zlib.push_back(static_cast<std::uint8_t>(~block));
    zlib.push_back(static_cast<std::uint8_t>(~block >> 8));
    zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset),
                raw.begin() + static_cast<std::ptrdiff_t>(offset + block));
    offset += block;
  } while (offset < raw.size());
  // Adler-32 over the uncompressed rows, as zlib requires. Unlike the block lengths it is stored
  // high byte first.
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  appendBigEndian32(zlib, (b << 16) | a);

  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  appendBigEndian32(header, static_cast<std::uint32_t>(width));
  appendBigEndian32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", zlib);
  appendChunk(png, "IEND", {});
  return png;
}

// --- The binary container.

class Buffer {
 public:
  // Appends `bytes` as a new view (4-byte aligned) and returns its index.
  std::size_t view(const void* data, std::size_t size) {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    // The offset is recorded after the padding, so the view starts exactly at its data and the gap
    // belongs to no view.
    views_.push_back({bytes_.size(), size});
    const auto* begin = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), begin, begin + size);
    return views_.size() - 1;
  }
  // Copies the elements' memory as it is. glTF data is little-endian, so this relies on a
  // little-endian host.
  template <typename T>
  std::size_t view(const std::vector<T>& values) {
    return view(values.data(), values.size() * sizeof(T));
  }
  // Lists the views in the order they were added, which makes the index returned by view() valid
  // in the JSON.
  std::string viewsJSON() const {
    std::ostringstream json;
    for (std::size_t i = 0; i < views_.size(); ++i) {
      json << (i ? "," : "") << "{\"buffer\":0,\"byteOffset\":" << views_[i].first
           << ",\"byteLength\":" << views_[i].second << "}";
    }
    return json.str();
  }
  // The container requires chunk lengths that are multiples of four. The padded size is also the
  // one declared as the buffer's byteLength.
  std::vector<std::uint8_t> padded() const {
    std::vector<std::uint8_t> out = bytes_;
    while (out.size() % 4 != 0) out.push_back(0);
    return out;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::pair<std::size_t, std::size_t>> views_;
};

// Six significant digits hide float rounding: 2.85 stored as a float prints as 2.85 and not
// 2.8499999.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// Needs at least one vertex, as the first one seeds both bounds. The result starts with a comma
// because it is appended inside an accessor object. glTF demands these bounds for positions.
std::string boundsJSON(const std::vector<float>& positions) {
  std::array<float, 3> low{positions[0], positions[1], positions[2]};
  std::array<float, 3> high = low;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    low[i % 3] = std::min(low[i % 3], positions[i]);
    high[i % 3] = std::max(high[i % 3], positions[i]);
  }
  auto list = [](const std::array<float, 3>& v) {
    return "[" + number(v[0]) + "," + number(v[1]) + "," + number(v[2]) + "]";
  };
  return ",\"min\":" + list(low) + ",\"max\":" + list(high);
}

void appendLittleEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ostrel-make-sensor-model <output.glb>\n";
    return 2;
  }
  const std::vector<Point> points = outline();
  // The front and the rim share one plain material, while the rear is a mesh of its own because it
  // needs the texture.
  Mesh housing;
  addFace(housing, points, false);
  addRim(housing, points);
  Mesh rear;
  addFace(rear, points, true);
  const std::vector<std::uint8_t> mark = encodePNG(kMarkWidth, kMarkHeight, drawMark());

  Buffer buffer;
  // The order of these calls matters: the accessors below are listed in the same order, and the
  // mesh refers to them by the fixed numbers 0 to 6. A view inserted in between would need those
  // numbers changed.
  const std::size_t housingPositions = buffer.view(housing.positions);
  const std::size_t housingNormals = buffer.view(housing.normals);
  const std::size_t housingIndices = buffer.view(housing.indices);
  const std::size_t rearPositions = buffer.view(rear.positions);
  const std::size_t rearNormals = buffer.view(rear.normals);
  const std::size_t rearCoordinates = buffer.view(rear.textureCoordinates);
  const std::size_t rearIndices = buffer.view(rear.indices);
  const std::size_t markView = buffer.view(mark);
  const std::vector<std::uint8_t> bin = buffer.padded();

  // Each accessor covers one whole view, so no offset is written. The component types must match
  // the arrays in Mesh: 5126 is float and 5123 is unsigned 16-bit. The extra text is inserted
  // unescaped.
  auto accessor = [](std::size_t view, std::size_t count, int componentType, const char* type,
                     const std::string& extra = "") {
    std::ostringstream json;
    json << "{\"bufferView\":" << view << ",\"componentType\":" << componentType << ",\"count\":" << count
         << ",\"type\":\"" << type << "\"" << extra << "}";
    return json.str();
  };
  const std::size_t housingVertices = housing.positions.size() / 3;
  const std::size_t rearVertices = rear.positions.size() / 3;
  std::ostringstream json;
  json << "{\"asset\":{\"version\":\"2.0\",\"generator\":\"Ostrel sensor model generator\"},"
       << "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
       << "\"nodes\":[{\"name\":\"Ostrel sensor\",\"mesh\":0}],"
       << "\"meshes\":[{\"name\":\"Sensor\",\"primitives\":["
       << "{\"attributes\":{\"POSITION\":0,\"NORMAL\":1},\"indices\":2,\"material\":0,\"mode\":4},"
       << "{\"attributes\":{\"POSITION\":3,\"NORMAL\":4,\"TEXCOORD_0\":5},\"indices\":6,\"material\":1,\"mode\":4}]}],"
       << "\"materials\":["
       << "{\"name\":\"Sensor housing\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.3,0.32,0.35,1],"
       << "\"metallicFactor\":0,\"roughnessFactor\":0.45}},"
       << "{\"name\":\"Sensor rear mark\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0},"
       << "\"metallicFactor\":0,\"roughnessFactor\":0.6}}],"
       << "\"textures\":[{\"sampler\":0,\"source\":0}],"
       << "\"samplers\":[{\"magFilter\":9729,\"minFilter\":9987,\"wrapS\":33071,\"wrapT\":33071}],"
       << "\"images\":[{\"bufferView\":" << markView << ",\"mimeType\":\"image/png\"}],"
       << "\"accessors\":["
       << accessor(housingPositions, housingVertices, 5126, "VEC3", boundsJSON(housing.positions)) << ","
       << accessor(housingNormals, housingVertices, 5126, "VEC3") << ","
       << accessor(housingIndices, housing.indices.size(), 5123, "SCALAR") << ","
       << accessor(rearPositions, rearVertices, 5126, "VEC3", boundsJSON(rear.positions)) << ","
       << accessor(rearNormals, rearVertices, 5126, "VEC3") << ","
       << accessor(rearCoordinates, rearVertices, 5126, "VEC2") << ","
       << accessor(rearIndices, rear.indices.size(), 5123, "SCALAR") << "],"
       << "\"bufferViews\":[" << buffer.viewsJSON() << "],"
       << "\"buffers\":[{\"byteLength\":" << bin.size() << "}]}";
  // The JSON chunk is padded with spaces, which keep it valid JSON, where the binary chunk uses
  // zeros.
  std::string text = json.str();
  while (text.size() % 4 != 0) text.push_back(' ');

  std::vector<std::uint8_t> file;
  appendLittleEndian32(file, 0x46546C67u);
  appendLittleEndian32(file, 2);
  // The total counts the 12-byte file header, an 8-byte header for each chunk and both padded
  // bodies, so padding must be finished before this point.
  appendLittleEndian32(file, static_cast<std::uint32_t>(12 + 8 + text.size() + 8 + bin.size()));
  appendLittleEndian32(file, static_cast<std::uint32_t>(text.size()));
  appendLittleEndian32(file, 0x4E4F534Au);
  file.insert(file.end(), text.begin(), text.end());
  // The binary chunk has to follow the JSON one. The buffer entry has no URI, which is how glTF
  // refers to this chunk.
  appendLittleEndian32(file, static_cast<std::uint32_t>(bin.size()));
  appendLittleEndian32(file, 0x004E4942u);
  file.insert(file.end(), bin.begin(), bin.end());

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  // Closing flushes the remaining bytes, so the check below also catches a write that fails only
  // at the end.
  out.close();
  if (!out) {
    std::cerr << "ostrel-make-sensor-model: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
