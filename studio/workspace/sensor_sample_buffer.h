#pragma once

// The supersampled picture the sensor renderer draws into: per sample a
// linear, premultiplied colour with coverage and a depth, and the resolve
// that averages each block of samples into one 8-bit device pixel.

#include <cstddef>
#include <vector>

#include "studio/workspace/scene_math.h"
#include "studio/workspace/sensor_renderer.h"

namespace ostrel::studio {

class SensorSampleBuffer {
 public:
  // Transparent samples infinitely far away.
  SensorSampleBuffer(int width, int height);

  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }

  // Whether a surface at `depth` lies strictly in front of what the sample holds.
  [[nodiscard]] bool isNearer(int x, int y, double depth) const { return depth < depth_[index(x, y)]; }

  // An opaque surface replaces the sample's colour and depth.
  void drawOpaque(int x, int y, double depth, scene::Vec3 color);
  // A see-through surface lies over the sample and leaves its depth alone.
  void blendOver(int x, int y, scene::Vec3 color, double alpha);

  // `factor` x `factor` samples per device pixel, averaged in linear light
  // and written as sRGB, premultiplied, top row first. The buffer's sides
  // must be multiples of `factor`.
  [[nodiscard]] SensorRenderImage resolve(int factor) const;

 private:
  struct Sample {
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 0;
  };

  [[nodiscard]] std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
  }

  int width_ = 0;
  int height_ = 0;
  std::vector<Sample> color_;
  std::vector<float> depth_;
};

}  // namespace ostrel::studio
