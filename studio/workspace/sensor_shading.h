#pragma once

// The light a point of the sensor's surface sends toward the camera.
//
// A simple stand-in for a physically based material: the base colour is
// diffuse (Lambert) in proportion to (1 - metalness); the specular term is
// Blinn-Phong, tinted from a dielectric's 4 % reflectance toward the base
// colour as metalness grows, and the rougher the surface the broader and
// dimmer its highlight. The ambient light lights the base colour evenly.
// Emission adds on top. All colours are linear light.

#include "studio/workspace/scene_math.h"
#include "studio/workspace/sensor_scene.h"

namespace ostrel::studio {

struct SurfacePoint {
  scene::Vec3 position;
  scene::Vec3 normal;  // toward the viewer's side of the surface; any length
  scene::Vec3 baseColor{1, 1, 1};
  double metalness = 1;
  double roughness = 1;
  scene::Vec3 emission;  // already times its intensity
};

// The highlight's exponent for a roughness in 0..1 (values outside clamp).
[[nodiscard]] double specularExponent(double roughness);

// Linear RGB, not clamped.
[[nodiscard]] scene::Vec3 shadeSurface(const SurfacePoint& point, const SensorSceneLights& lights,
                                       scene::Vec3 towardViewer);

}  // namespace ostrel::studio
