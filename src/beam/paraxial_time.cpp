#include "beam/paraxial_time.h"

#include <algorithm>

#include <cmath>

namespace velm {

namespace {

// Largest singular value of Q = [q1 q2]: the longest offset |Q xi| for a
// unit xi. From the Frobenius norm F and the determinant,
// sigma_max^2 = (F^2 + sqrt(F^4 - 4 det^2)) / 2.
float spectral_norm(const std::array<float, 2>& q1, const std::array<float, 2>& q2) {
  const float f2 = q1[0] * q1[0] + q1[1] * q1[1] + q2[0] * q2[0] + q2[1] * q2[1];
  const float det = q1[0] * q2[1] - q1[1] * q2[0];
  const float gap = f2 * f2 - 4.0f * det * det;
  return std::sqrt(0.5f * (f2 + std::sqrt(gap > 0.0f ? gap : 0.0f)));
}

}  // namespace

CurvatureSegment curvature_segment(const RayState& s0, const RayState& s1, float sigma1,
                                   float sigma2) {
  // The columns of P and Q both follow one launch parameter (elevation,
  // azimuth), so scaling a column of both leaves P Q^-1 unchanged.
  const std::array<float, 2> p1a{s0.p1[0] * sigma1, s0.p1[1] * sigma1};
  const std::array<float, 2> p1b{s1.p1[0] * sigma1, s1.p1[1] * sigma1};
  const std::array<float, 2> p2a{s0.p2[0] * sigma2, s0.p2[1] * sigma2};
  const std::array<float, 2> p2b{s1.p2[0] * sigma2, s1.p2[1] * sigma2};
  return {p1a, {p1b[0] - p1a[0], p1b[1] - p1a[1]}, p2a, {p2b[0] - p2a[0], p2b[1] - p2a[1]},
          1.0f / std::min(s0.c, s1.c)};
}

float paraxial_reach(const std::array<float, 2>& q1a, const std::array<float, 2>& q2a,
                     const std::array<float, 2>& q1b, const std::array<float, 2>& q2b) {
  const float a = spectral_norm(q1a, q2a);
  const float b = spectral_norm(q1b, q2b);
  const float larger = std::isnan(a) ? b : (std::isnan(b) || a >= b ? a : b);
  return kParaxialWindowRadius * kParaxialReachMargin * larger;
}

MirrorPlane seabed_plane(const BathymetrySurface& bty, float x, float y, BathymetryCell& cell) {
  const std::array<float, 3> n = normal_at(bty, x, y, cell);
  // Oriented into the seabed, as the reflection handling does.
  const Vec3 into = n[2] < 0.0f ? Vec3{-n[0], -n[1], -n[2]} : Vec3{n[0], n[1], n[2]};
  return {{x, y, depth_at(bty, x, y, cell)}, into};
}

SegmentQuery mirrored_query(const MirrorPlane& m, const SegmentQuery& query) {
  const Vec3 p0 = mirrored(m, query.p0);
  const Vec3 p1 = mirrored(m, query.p1);
  return {p0, p1, {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]}, query.length_m, query.radius_m};
}

bool plane_within(const MirrorPlane& m, const Vec3& a, const Vec3& b, float reach) {
  const auto distance = [&](const Vec3& r) {
    return (m.point[0] - r[0]) * m.normal[0] + (m.point[1] - r[1]) * m.normal[1] +
           (m.point[2] - r[2]) * m.normal[2];
  };
  return distance(a) <= reach || distance(b) <= reach;
}

Vec3 toward_plane(const MirrorPlane& m, const Vec3& p) {
  const float along = p[0] * m.normal[0] + p[1] * m.normal[1] + p[2] * m.normal[2];
  if (along >= 0.0f) return p;
  return {p[0] - 2.0f * along * m.normal[0], p[1] - 2.0f * along * m.normal[1],
          p[2] - 2.0f * along * m.normal[2]};
}

}  // namespace velm
