/*
 * Rasterizes the model's triangles into a supersampled colour and depth buffer and averages that
 * down to the returned picture. Textures are converted once, when the renderer is built. Each
 * render then places the scene for the pose, fits the projection to the buffer and walks the nodes
 * twice, opaque materials before blended ones. A triangle is culled by its facing; each sample it
 * covers is depth tested, textured, lit in linear light, then written or blended. Samples live in
 * a buffer local to the call, so calls share just the model and the textures.
 */
#include "studio/workspace/sensor_renderer.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "studio/workspace/scene_math.h"
#include "studio/workspace/sensor_sample_buffer.h"
#include "studio/workspace/sensor_scene.h"
#include "studio/workspace/sensor_shading.h"
#include "studio/workspace/sensor_texture.h"
#include "studio/workspace/triangle_rasterizer.h"

namespace ostrel::studio {

namespace {

using scene::Vec3;

// Samples per device pixel along each axis (2 x 2 supersampling).
constexpr int kSupersampling = 2;
// Larger pictures are refused (an empty image) rather than allocating
// hundreds of megabytes of samples; the views are a few hundred pixels.
constexpr int kMaximumSide = 2048;
// The camera looks along -z, so the viewer is toward +z everywhere.
constexpr Vec3 kTowardViewer{0, 0, 1};

// Scene coordinates to sample positions: the camera's (x, y) at the centre,
// y growing downward, the orthographic scale as half the visible height.
struct OrthographicProjection {
  Vec3 camera;
  double samplesPerUnit = 1;
  double halfWidth = 0;
  double halfHeight = 0;

  // With 400 sample rows and a scale of 6.3, samplesPerUnit is 400 / 12.6, about 31.7; a point 6.3
  // above the camera's y then lands on row 200 - 200 = 0, the top edge.
  [[nodiscard]] RasterPoint toRaster(Vec3 p) const {
    return {halfWidth + (p.x - camera.x) * samplesPerUnit, halfHeight - (p.y - camera.y) * samplesPerUnit};
  }
  // Distance in front of the camera.
  [[nodiscard]] double depth(Vec3 p) const { return camera.z - p.z; }
};

Vec3 colorVector(const SensorModelColor& c) { return {c.red, c.green, c.blue}; }

// A vertex transformed once per primitive and reused by the triangles that index it. The normal is
// not unit length, and stays zero when the primitive has no normals.
struct PreparedVertex {
  Vec3 position;
  Vec3 normal;
  RasterPoint raster;
  double depth = 0;
  double u = 0;
  double v = 0;
};

class SceneRenderer final : public SensorRenderer {
 public:
  explicit SceneRenderer(std::shared_ptr<const SensorModel> model) : model_(std::move(model)) {
    if (!model_) return;
    textures_.reserve(model_->images.size());
    // An unusable image still gets an entry, an empty texture, so that a material's image index
    // fits both lists.
    for (const SensorModelImage& image : model_->images) textures_.emplace_back(image);
  }

  SensorRenderImage render(const SensorScenePose& pose, double orthographicScale, int width,
                           int height) const override {
    if (width <= 0 || height <= 0 || width > kMaximumSide || height > kMaximumSide) return {};
    // Created before the model, scale and pose are checked: when those are unusable, resolving the
    // untouched buffer gives a transparent picture of the requested size.
    SensorSampleBuffer samples(width * kSupersampling, height * kSupersampling);
    if (model_ && std::isfinite(orthographicScale) && orthographicScale > 0 && std::isfinite(pose.rotationZ) &&
        std::isfinite(pose.verticalFlipX) && std::isfinite(pose.horizontalFlipY)) {
      const SensorScene scene = makeSensorScene(pose);
      OrthographicProjection projection;
      projection.camera = scene.camera.position;
      // The height alone sets the scale for both axes, so shapes keep their proportions and a
      // wider picture shows more at the sides.
      projection.samplesPerUnit = static_cast<double>(samples.height()) / (2.0 * orthographicScale);
      projection.halfWidth = samples.width() / 2.0;
      projection.halfHeight = samples.height() / 2.0;
      // Opaque surfaces first, so that see-through ones blend over what
      // lies behind them; each pass keeps the model's order.
      for (const bool blendedPass : {false, true}) {
        for (const SensorModelNode& node : model_->nodes) {
          const scene::Affine toScene =
              scene.modelToScene * scene::nodeTransform({node.translation[0], node.translation[1], node.translation[2]},
                                                        scene::quaternionRotation(node.rotation),
                                                        {node.scale[0], node.scale[1], node.scale[2]});
          for (const SensorModelPrimitive& primitive : node.primitives) {
            const SensorModelMaterial& material =
                primitive.material < model_->materials.size() ? model_->materials[primitive.material] : kPlainMaterial;
            // The material decides the one pass that draws a primitive. Blended surfaces write no
            // depth and are not sorted, so among themselves the model's order decides which lies
            // on top.
            if (material.blended != blendedPass) continue;
            drawPrimitive(primitive, material, toScene, scene, projection, samples);
          }
        }
      }
    }
    return samples.resolve(kSupersampling);
  }

 private:
  // Used when a primitive's material index is past the end of the model's list. It is const like
  // the list's elements, so the conditional in render yields a reference, not a copy.
  static inline const SensorModelMaterial kPlainMaterial{};

  void drawPrimitive(const SensorModelPrimitive& primitive, const SensorModelMaterial& material,
                     const scene::Affine& toScene, const SensorScene& scene, const OrthographicProjection& projection,
                     SensorSampleBuffer& samples) const {
    // Whole vertices only: 10 floats make 3 vertices and the last float is ignored. A normal or
    // coordinate list too short for them all is ignored as a whole.
    const std::size_t vertexCount = primitive.positions.size() / 3;
    const bool hasNormals = primitive.normals.size() >= vertexCount * 3;
    const bool hasTextureCoordinates = primitive.textureCoordinates.size() >= vertexCount * 2;
    // A mirroring transform turns counter-clockwise front faces clockwise;
    // its cofactor matrix also turns normals inward, which the sign undoes.
    const double determinant = toScene.linear.determinant();
    const bool mirrored = determinant < 0;
    // The cofactor matrix keeps normals perpendicular under uneven scaling, and needs no division
    // by the determinant. Scaling x by 2 takes the direction (1, -1, 0) to (2, -1, 0) and its
    // normal (1, 1, 0) to (1, 2, 0), still at right angles. Lengths change, which is harmless
    // because shading normalizes.
    scene::Mat3 normalMatrix = toScene.linear.cofactor();
    if (mirrored) normalMatrix = normalMatrix * scene::scaling({-1, -1, -1});

    std::vector<PreparedVertex> vertices(vertexCount);
    for (std::size_t i = 0; i < vertexCount; ++i) {
      PreparedVertex& v = vertices[i];
      const float* p = &primitive.positions[i * 3];
      v.position = toScene.applyToPoint({p[0], p[1], p[2]});
      if (hasNormals) {
        const float* n = &primitive.normals[i * 3];
        v.normal = normalMatrix * Vec3{n[0], n[1], n[2]};
      }
      // Without coordinates u and v stay 0, so a textured material takes the texture's first texel
      // everywhere.
      if (hasTextureCoordinates) {
        v.u = primitive.textureCoordinates[i * 2];
        v.v = primitive.textureCoordinates[i * 2 + 1];
      }
      v.raster = projection.toRaster(v.position);
      v.depth = projection.depth(v.position);
    }

    const SensorTexture* texture = nullptr;
    if (material.baseColorImage && *material.baseColorImage < textures_.size() &&
        !textures_[*material.baseColorImage].empty()) {
      texture = &textures_[*material.baseColorImage];
    }
    SurfacePoint surface;
    // Without a usable base colour of its own the material stays white.
    surface.baseColor = material.baseColor ? colorVector(*material.baseColor) : Vec3{1, 1, 1};
    const double materialAlpha = material.baseColor ? material.baseColor->alpha : 1.0;
    surface.metalness = material.metalness;
    surface.roughness = material.roughness;
    if (material.emission) surface.emission = colorVector(*material.emission) * material.emissionIntensity;
    const double nearPlane = scene.camera.nearPlane;
    const double farPlane = scene.camera.farPlane;

    // Adding 2 before comparing drops an incomplete last triangle and handles an empty list
    // without unsigned wraparound.
    for (std::size_t t = 0; t + 2 < primitive.indices.size(); t += 3) {
      const std::array<std::size_t, 3> corner{primitive.indices[t], primitive.indices[t + 1], primitive.indices[t + 2]};
      // A bad index costs only its own triangle; the others are still drawn.
      if (corner[0] >= vertexCount || corner[1] >= vertexCount || corner[2] >= vertexCount) continue;
      const PreparedVertex& a = vertices[corner[0]];
      const PreparedVertex& b = vertices[corner[1]];
      const PreparedVertex& c = vertices[corner[2]];
      // Counter-clockwise as the camera sees it (y up) is clockwise on the
      // raster (y down), where this area is then negative.
      const double rasterArea =
          (b.raster.x - a.raster.x) * (c.raster.y - a.raster.y) - (b.raster.y - a.raster.y) * (c.raster.x - a.raster.x);
      // Raster corners (0, 0), (10, 0), (0, -10) give 10 * -10 - 0 = -100, counter-clockwise to
      // the viewer. Zero area counts as clockwise.
      const bool counterClockwise = rasterArea < 0;
      const bool front = counterClockwise != mirrored;
      if (!front && !material.doubleSided) continue;
      // The back of a double-sided surface gets its normal reversed, so it is lit from the side
      // being seen.
      const double facing = front ? 1.0 : -1.0;
      Vec3 faceNormal;
      if (!hasNormals) {
        // One flat normal from the scene positions. Mirroring reverses the corners' winding and so
        // the cross product, which the sign corrects.
        faceNormal = scene::cross(b.position - a.position, c.position - a.position) * (mirrored ? -1.0 : 1.0);
      }

      rasterizeTriangle({a.raster, b.raster, c.raster}, samples.width(), samples.height(),
                        [&](int x, int y, const std::array<double, 3>& w) {
                          const double depth = w[0] * a.depth + w[1] * b.depth + w[2] * c.depth;
                          // Tested before texturing and lighting so hidden samples skip that work.
                          // Blended surfaces are tested too, which hides them behind opaque ones
                          // already drawn. A depth that is not a number fails isNearer and is
                          // dropped.
                          if (depth < nearPlane || depth > farPlane || !samples.isNearer(x, y, depth)) return;
                          // A copy per sample, since the position, normal and perhaps colour
                          // differ while the material's values are shared.
                          SurfacePoint point = surface;
                          point.position = a.position * w[0] + b.position * w[1] + c.position * w[2];
                          point.normal =
                              (hasNormals ? a.normal * w[0] + b.normal * w[1] + c.normal * w[2] : faceNormal) * facing;
                          double alpha = materialAlpha;
                          if (texture != nullptr) {
                            const LinearRgba texel = texture->sample(w[0] * a.u + w[1] * b.u + w[2] * c.u,
                                                                     w[0] * a.v + w[1] * b.v + w[2] * c.v);
                            // The texel replaces the material's colour and alpha; it does not
                            // multiply them. Its colour is unpremultiplied, as blendOver applies
                            // alpha itself.
                            point.baseColor = {texel.red, texel.green, texel.blue};
                            alpha = texel.alpha;
                          }
                          const Vec3 color = shadeSurface(point, scene.lights, kTowardViewer);
                          if (material.blended) {
                            samples.blendOver(x, y, color, alpha);
                          } else {
                            // Alpha plays no part here: the sample becomes fully covered.
                            samples.drawOpaque(x, y, depth, color);
                          }
                        });
    }
  }

  std::shared_ptr<const SensorModel> model_;
  // Parallel to model_->images, index for index.
  std::vector<SensorTexture> textures_;
};

}  // namespace

// A null model is accepted and renders as a transparent picture. Texture conversion happens in
// this call, not in the first render.
std::unique_ptr<SensorRenderer> makeSensorSceneRenderer(std::shared_ptr<const SensorModel> model) {
  return std::make_unique<SceneRenderer>(std::move(model));
}

}  // namespace ostrel::studio
