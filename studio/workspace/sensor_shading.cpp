#include "studio/workspace/sensor_shading.h"

#include <algorithm>
#include <cmath>

namespace ostrel::studio {

namespace {

constexpr double kDielectricReflectance = 0.04;
constexpr double kMinimumExponent = 1;
constexpr double kMaximumExponent = 2048;
// Keeps a roughness of 0 from becoming an infinitely sharp highlight.
constexpr double kMinimumRoughness = 0.03;

}  // namespace

double specularExponent(double roughness) {
  const double r = std::isfinite(roughness) ? std::clamp(roughness, kMinimumRoughness, 1.0) : 1.0;
  // The usual match of a microfacet width (roughness squared) to a
  // Blinn-Phong exponent.
  const double width = r * r;
  return std::clamp(2.0 / (width * width) - 2.0, kMinimumExponent, kMaximumExponent);
}

scene::Vec3 shadeSurface(const SurfacePoint& point, const SensorSceneLights& lights, scene::Vec3 towardViewer) {
  const scene::Vec3 n = scene::normalized(point.normal);
  const scene::Vec3 v = scene::normalized(towardViewer);
  const double metalness = std::isfinite(point.metalness) ? std::clamp(point.metalness, 0.0, 1.0) : 1.0;
  const scene::Vec3 diffuseColor = point.baseColor * (1.0 - metalness);
  const scene::Vec3 dielectric{kDielectricReflectance, kDielectricReflectance, kDielectricReflectance};
  const scene::Vec3 specularColor = dielectric + (point.baseColor - dielectric) * metalness;
  const double exponent = specularExponent(point.roughness);
  // Normalised so that a sharper highlight is brighter where it is, as the
  // same light is gathered into a smaller spot.
  const double specularScale = (exponent + 8.0) / 8.0;

  scene::Vec3 light = point.emission + point.baseColor * lights.ambient;
  for (const SensorSceneOmniLight& omni : lights.omni) {
    const scene::Vec3 l = scene::normalized(omni.position - point.position);
    const double nDotL = scene::dot(n, l);
    if (!(nDotL > 0)) continue;
    const scene::Vec3 h = scene::normalized(l + v);
    const double nDotH = std::max(0.0, scene::dot(n, h));
    const double specular = specularScale * std::pow(nDotH, exponent);
    light = light + (diffuseColor + specularColor * specular) * (omni.intensity * nDotL);
  }
  return light;
}

}  // namespace ostrel::studio
