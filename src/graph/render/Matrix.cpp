/*
 * Builds double-precision transforms by filling entries of a default identity, multiplies them row
 * by column, transforms row vectors, and converts between the single-precision GPU form and
 * double. Products and transforms are plain loops over the four rows and columns.
 */
#include "graph/render/Matrix.h"

#include <cmath>

namespace zentova::graph::render {

TMatrixD TMatrixD::Scale(double sx, double sy, double sz) {
  // r starts as the identity, so only the diagonal scale entries are set.
  TMatrixD r;
  r.m[0][0] = sx;
  r.m[1][1] = sy;
  r.m[2][2] = sz;
  return r;
}

TMatrixD TMatrixD::Translation(double tx, double ty, double tz) {
  TMatrixD r;
  // Row 3 is multiplied by the point's w of 1 in p x M, which adds the offset.
  r.m[3][0] = tx;
  r.m[3][1] = ty;
  r.m[3][2] = tz;
  return r;
}

// Example: theta pi/2 gives c 0, s 1, so p x M sends (0,1,0) to (0,0,1).
TMatrixD TMatrixD::RotationX(double theta) {
  TMatrixD r;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  r.m[1][1] = c;
  r.m[1][2] = s;
  r.m[2][1] = -s;
  r.m[2][2] = c;
  return r;
}

namespace {
using Vec3 = std::array<double, 3>;
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 Normalize(const Vec3& a) {
  const double length = std::sqrt(Dot(a, a));
  return length == 0 ? a : Vec3{a[0] / length, a[1] / length, a[2] / length};
}
}  // namespace

// The axes fill the columns and row 3 holds minus the eye projected on each. When up is parallel
// to target minus eye, the cross product is zero and Normalize returns it unchanged, giving zero x
// and y axes.
TMatrixD TMatrixD::LookAtLH(const Vec3& eye, const Vec3& target, const Vec3& up) {
  const Vec3 zAxis = Normalize(Sub(target, eye));
  const Vec3 xAxis = Normalize(Cross(up, zAxis));
  const Vec3 yAxis = Cross(zAxis, xAxis);
  TMatrixD r;
  for (int i = 0; i < 3; ++i) {
    r.m[i][0] = xAxis[i];
    r.m[i][1] = yAxis[i];
    r.m[i][2] = zAxis[i];
    r.m[i][3] = 0;
  }
  r.m[3][0] = -Dot(xAxis, eye);
  r.m[3][1] = -Dot(yAxis, eye);
  r.m[3][2] = -Dot(zAxis, eye);
  r.m[3][3] = 1;
  return r;
}

// Clip w becomes view z (m[2][3] 1, m[3][3] 0); depth maps zNear to 0 and zFar to 1 after the
// divide. Example: z zFar gives zFar*(zFar-zNear)/(zFar-zNear) over w zFar, which is 1.
TMatrixD TMatrixD::PerspectiveFovLH(double fovY, double aspect, double zNear, double zFar) {
  const double yScale = 1.0 / std::tan(fovY / 2);
  const double xScale = yScale / aspect;
  TMatrixD r;
  r.m[0][0] = xScale;
  r.m[1][1] = yScale;
  r.m[2][2] = zFar / (zFar - zNear);
  r.m[2][3] = 1;
  r.m[3][2] = -zNear * zFar / (zFar - zNear);
  r.m[3][3] = 0;
  return r;
}

TMatrix4x4 TMatrixD::ToSingle() const {
  TMatrix4x4 r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) r.m[i][j] = static_cast<float>(m[i][j]);
  }
  return r;
}

TMatrixD operator*(const TMatrixD& a, const TMatrixD& b) {
  TMatrixD r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.m[i][k] * b.m[k][j];
      r.m[i][j] = sum;
    }
  }
  return r;
}

TVector4 Transform(const TVector4& p, const TMatrixD& matrix) {
  TVector4 r{};
  for (int j = 0; j < 4; ++j) {
    double sum = 0;
    for (int k = 0; k < 4; ++k) sum += p[k] * matrix.m[k][j];
    r[j] = sum;
  }
  return r;
}

TMatrixD ToDouble(const TMatrix4x4& matrix) {
  TMatrixD r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) r.m[i][j] = matrix.m[i][j];
  }
  return r;
}

TVector4 Transform(const TVector4& p, const TMatrix4x4& matrix) { return Transform(p, ToDouble(matrix)); }

}  // namespace zentova::graph::render
