#pragma once
// 4x4 matrices in the row-vector convention: a point p is transformed as p x M, so in a product
// A x B the transform A applies first. Built in double precision, handed to the GPU in single.
// Left-handed camera helpers as the display's camera uses them.
//
// Pure functions; any thread.

#include <array>

namespace zentova::graph::render {

struct TMatrix4x4 {
  std::array<std::array<float, 4>, 4> m{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  bool operator==(const TMatrix4x4&) const = default;
};

using TVector4 = std::array<double, 4>;

struct TMatrixD {
  std::array<std::array<double, 4>, 4> m{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

  static TMatrixD Scale(double sx, double sy, double sz);
  static TMatrixD Translation(double tx, double ty, double tz);
  // Rotation about the x axis; rows (1,0,0), (0,cos,sin), (0,-sin,cos).
  static TMatrixD RotationX(double theta);
  // Left-handed look-at view matrix.
  static TMatrixD LookAtLH(const std::array<double, 3>& eye, const std::array<double, 3>& target,
                           const std::array<double, 3>& up);
  // Left-handed perspective projection, vertical field of view `fovY` (radians).
  static TMatrixD PerspectiveFovLH(double fovY, double aspect, double zNear, double zFar);

  TMatrix4x4 ToSingle() const;
  friend TMatrixD operator*(const TMatrixD& a, const TMatrixD& b);
};

// p x M.
TVector4 Transform(const TVector4& p, const TMatrixD& matrix);
TVector4 Transform(const TVector4& p, const TMatrix4x4& matrix);

// The single-precision product, computed in double.
TMatrixD ToDouble(const TMatrix4x4& matrix);

}  // namespace zentova::graph::render
