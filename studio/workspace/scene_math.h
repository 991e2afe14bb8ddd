#pragma once

// The few vector and matrix types the sensor renderer needs: 3-vectors and
// affine transforms (a 3x3 linear part and a translation), all in double so
// that one scene gives the same pixels on every run and build.
//
// Matrices act on column vectors: `a * b` applied to a point applies `b`
// first, then `a`.

#include <array>
#include <cmath>

namespace ostrel::studio::scene {

struct Vec3 {
  double x = 0;
  double y = 0;
  double z = 0;

  friend constexpr Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend constexpr Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
  friend constexpr Vec3 operator*(double s, Vec3 a) { return a * s; }
  friend constexpr Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
  friend constexpr bool operator==(const Vec3&, const Vec3&) = default;
};

[[nodiscard]] constexpr double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

[[nodiscard]] constexpr Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

[[nodiscard]] constexpr Vec3 componentProduct(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

// The unit vector along `v`; the zero vector stays zero.
[[nodiscard]] inline Vec3 normalized(Vec3 v) {
  const double length = std::sqrt(dot(v, v));
  if (!(length > 0)) return {};
  return v * (1.0 / length);
}

// rows[r][c]: row r, column c.
struct Mat3 {
  std::array<std::array<double, 3>, 3> rows{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

  [[nodiscard]] constexpr Vec3 operator*(Vec3 v) const {
    return {rows[0][0] * v.x + rows[0][1] * v.y + rows[0][2] * v.z,
            rows[1][0] * v.x + rows[1][1] * v.y + rows[1][2] * v.z,
            rows[2][0] * v.x + rows[2][1] * v.y + rows[2][2] * v.z};
  }

  friend constexpr Mat3 operator*(const Mat3& a, const Mat3& b) {
    Mat3 product;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        product.rows[r][c] = a.rows[r][0] * b.rows[0][c] + a.rows[r][1] * b.rows[1][c] + a.rows[r][2] * b.rows[2][c];
      }
    }
    return product;
  }

  [[nodiscard]] constexpr double determinant() const {
    return rows[0][0] * (rows[1][1] * rows[2][2] - rows[1][2] * rows[2][1]) -
           rows[0][1] * (rows[1][0] * rows[2][2] - rows[1][2] * rows[2][0]) +
           rows[0][2] * (rows[1][0] * rows[2][1] - rows[1][1] * rows[2][0]);
  }

  // The transpose of the inverse times the determinant: it carries normals
  // of a surface this matrix transforms (without the division, which only
  // rescales them and would fail for a flattened transform).
  [[nodiscard]] constexpr Mat3 cofactor() const {
    Mat3 c;
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) {
        const int r1 = (r + 1) % 3;
        const int r2 = (r + 2) % 3;
        const int k1 = (k + 1) % 3;
        const int k2 = (k + 2) % 3;
        c.rows[r][k] = rows[r1][k1] * rows[r2][k2] - rows[r1][k2] * rows[r2][k1];
      }
    }
    return c;
  }
};

// A rotation by `angle` radians about one axis, counter-clockwise when seen
// from the axis's positive end (right-handed).
[[nodiscard]] inline Mat3 rotationX(double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  return Mat3{{{{1, 0, 0}, {0, c, -s}, {0, s, c}}}};
}
[[nodiscard]] inline Mat3 rotationY(double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  return Mat3{{{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}}};
}
[[nodiscard]] inline Mat3 rotationZ(double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  return Mat3{{{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}}};
}

// Euler angles (x, y, z) in radians as a scene node holds them. They apply
// about the node's fixed axes z first, then y, then x: the matrix is
// Rx * Ry * Rz (the same as x, then y, then z about the turning axes).
[[nodiscard]] inline Mat3 eulerRotation(Vec3 angles) {
  return rotationX(angles.x) * rotationY(angles.y) * rotationZ(angles.z);
}

// A unit quaternion (x, y, z, w) as a rotation; a quaternion of another
// length is normalised first, and the zero quaternion is no rotation.
[[nodiscard]] inline Mat3 quaternionRotation(const std::array<double, 4>& q) {
  const double norm2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  if (!(norm2 > 0) || !std::isfinite(norm2)) return {};
  const double s = 2.0 / norm2;
  const double x = q[0];
  const double y = q[1];
  const double z = q[2];
  const double w = q[3];
  return Mat3{{{{1 - s * (y * y + z * z), s * (x * y - z * w), s * (x * z + y * w)},
                {s * (x * y + z * w), 1 - s * (x * x + z * z), s * (y * z - x * w)},
                {s * (x * z - y * w), s * (y * z + x * w), 1 - s * (x * x + y * y)}}}};
}

[[nodiscard]] constexpr Mat3 scaling(Vec3 s) { return Mat3{{{{s.x, 0, 0}, {0, s.y, 0}, {0, 0, s.z}}}}; }

// x -> linear * x + translation.
struct Affine {
  Mat3 linear;
  Vec3 translation;

  [[nodiscard]] constexpr Vec3 applyToPoint(Vec3 p) const { return linear * p + translation; }

  friend constexpr Affine operator*(const Affine& a, const Affine& b) {
    return {a.linear * b.linear, a.linear * b.translation + a.translation};
  }
};

[[nodiscard]] constexpr Affine linearTransform(const Mat3& m) { return {m, {}}; }

// A node's own transform: scale, then rotation, then translation.
[[nodiscard]] inline Affine nodeTransform(Vec3 translation, const Mat3& rotation, Vec3 scale) {
  return {rotation * scaling(scale), translation};
}

}  // namespace ostrel::studio::scene
