#pragma once

#include <array>

#include "bty/bathymetry_surface.h"
#include "core/constants.h"
#include "rays/ray_state.h"
#include "receivers/receiver_index.h"

// Travel time of a Gaussian beam beside its axis, from the wave-front
// curvature that the dynamic-ray matrices carry.
//
// A receiver at offset n = (n1, n2) from its foot point, in the ray-centred
// frame (e1, e2), lies on a wave front that is curved: to second order its
// travel time is T + 1/2 n^T M n with M = P Q^-1 (s/m^2), the rate of change
// of the transverse slowness across the beam. Without the term every
// receiver off the axis gets the phase of a point nearer the source, and the
// beams of a fan add with a spread of phases of about k r dtheta^2 / 2 (r the
// range, dtheta the launch spacing): fields from coarse fans then come out
// several dB too weak.
namespace velm {

// How a beam is evaluated at a receiver beside its axis.
// - axis_time: the travel time of the foot point on the axis, beam
//   coordinates from the unsigned offsets, cut off at |xi1| + |xi2| = 4;
// - paraxial_time: the foot point's time plus the curvature term, beam
//   coordinates xi = Q^-1 n of the signed offsets, and a round window
//   |xi| <= kParaxialWindowRadius that keeps all but e^{-R^2/2} of the
//   Gaussian's weight (the diamond loses about 1 %).
enum class BeamEvaluation { axis_time, paraxial_time };

// The P matrix of one segment, by columns as in RayState, scaled like the
// segment's Q columns (elevation column by sigma1, azimuth column by sigma2)
// so that P Q^-1 is the wave-front curvature whatever the fan spacing: p1,
// p2 at the start sample and their change along the segment.
struct CurvatureSegment {
  std::array<float, 2> p1, dp1, p2, dp2;
  float max_slowness;  // 1 / c (s/m) at the slower of the two samples
};

// Builds the CurvatureSegment of the segment from s0 to s1; sigma1 and sigma2
// are the scale factors that the beam normalisation applied to q1 and q2.
CurvatureSegment curvature_segment(const RayState& s0, const RayState& s1, float sigma1,
                                   float sigma2);

// Largest distance (m) from the axis at which the round window admits a
// receiver on the segment between samples with (rescaled) Q columns q1a, q2a
// and q1b, q2b: |Q xi| <= |xi| ||Q||_2, and ||Q(t)||_2 is convex along the
// segment, so its ends bound it (a rounding margin of one part in 1e4 is
// added). NaN columns are ignored when the other end is finite.
float paraxial_reach(const std::array<float, 2>& q1a, const std::array<float, 2>& q2a,
                     const std::array<float, 2>& q1b, const std::array<float, 2>& q2b);

// Boundaries under paraxial_time. Near a flat boundary the field is the
// sum of the source's beams and its image's, and each sum is whole only if
// every beam of the fan is evaluated wherever its window reaches the water.
// The tracer folds each ray at the boundary, so near it the incident beam
// would stop at the reflection point, the reflected one would start there,
// and the image beams of rays that never reach the boundary (which a coarse
// fan's wide beams need as much as the others) would be missing: levels
// near the boundary then read up to several dB off. So every segment whose
// window reaches across the sea surface or the seabed is also evaluated at
// the receivers' mirror points in that boundary's plane, weighted by the
// boundary's reflection coefficient: -1 at the surface; at the seabed the
// plane-wave coefficient at the segment's own angle, except for a segment
// that starts at a bottom bounce, whose mirror is the incident beam carried
// on past the bounce and so takes the bottom factor from before it. For a
// reflected ray this completes the incident beam past the reflection point
// and the reflected beam before it; for any ray it adds the image beam.

// A plane through `point` with unit `normal`.
struct MirrorPlane {
  Vec3 point;
  Vec3 normal;
};

// The sea surface z = 0.
inline MirrorPlane sea_surface_plane() { return {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}}; }

// The seabed's tangent plane below (x, y) (m), normal pointing into the
// seabed; `cell` is the ray's bathymetry hint, advanced by the lookup.
MirrorPlane seabed_plane(const BathymetrySurface& bty, float x, float y, BathymetryCell& cell);

// Mirror point of r in the plane (the surface's is exactly (x, y, -z)).
inline Vec3 mirrored(const MirrorPlane& m, const Vec3& r) {
  const float s = 2.0f * ((r[0] - m.point[0]) * m.normal[0] + (r[1] - m.point[1]) * m.normal[1] +
                          (r[2] - m.point[2]) * m.normal[2]);
  return {r[0] - s * m.normal[0], r[1] - s * m.normal[1], r[2] - s * m.normal[2]};
}

// The candidate query of the receivers whose mirror points can lie in the
// segment's window: the segment itself mirrored, same length and radius.
SegmentQuery mirrored_query(const MirrorPlane& m, const SegmentQuery& query);

// True when a or b lies within `reach` (m) of the plane, or beyond it.
bool plane_within(const MirrorPlane& m, const Vec3& a, const Vec3& b, float reach);

// The slowness p, mirrored if needed so that it heads into the plane's
// normal: the incident slowness of a reflection at the segment's angle.
Vec3 toward_plane(const MirrorPlane& m, const Vec3& p);

// A receiver's place in the beam under paraxial_time.
struct ParaxialPoint {
  float xi_squared;  // |xi|^2 of the beam coordinates xi = Q^-1 n
  float delay_s;     // 1/2 n^T P Q^-1 n, added to the foot point's time
  // delay_s >= -|n| max_slowness: the travel time changes by at most 1/c per
  // metre, so no front reaches the receiver sooner (NaN passes).
  bool wavefront_time;
};

// Beam coordinates and curvature delay of a receiver at signed offsets
// (n1, n2) (m, along e1 and e2) from the foot point at fraction t of the
// segment, where Q = [a b] (columns, interpolated) has determinant det
// (non-zero; the caller rejects |det| < kSingularThreshold).
//
// Caustics: where det Q -> 0, M = P Q^-1 grows without bound, but only
// receivers with |xi| <= R are ever evaluated, and there the delay is
// written as 1/2 (Q xi) . (P xi) = 1/2 xi^T (Q^T P) xi, whose size is at most
// 1/2 R^2 ||Q|| ||P||. Q and P stay finite through a caustic, so the delay
// shrinks with the beam instead of blowing up: no receiver the Gaussian
// admits can get a phase error larger than the beam's own curvature across
// its width, even when rounding spoils xi next to a singular Q.
inline ParaxialPoint paraxial_point(const CurvatureSegment& seg, float t, float n1, float n2,
                                    const std::array<float, 2>& a, const std::array<float, 2>& b,
                                    float det) {
  // xi = Q^-1 n by Cramer's rule.
  const float xi1 = (n1 * b[1] - n2 * b[0]) / det;
  const float xi2 = (n2 * a[0] - n1 * a[1]) / det;
  // P at the foot point, interpolated like Q.
  const float p11 = seg.p1[0] + t * seg.dp1[0];
  const float p21 = seg.p1[1] + t * seg.dp1[1];
  const float p12 = seg.p2[0] + t * seg.dp2[0];
  const float p22 = seg.p2[1] + t * seg.dp2[1];
  // (Q xi) . (P xi): the offset that the window admits times the slowness
  // change across it.
  const float w1 = a[0] * xi1 + b[0] * xi2;
  const float w2 = a[1] * xi1 + b[1] * xi2;
  const float v1 = p11 * xi1 + p12 * xi2;
  const float v2 = p21 * xi1 + p22 * xi2;
  const float delay = 0.5f * (w1 * v1 + w2 * v2);
  const float crossing2 = (n1 * n1 + n2 * n2) * (seg.max_slowness * seg.max_slowness);
  return {xi1 * xi1 + xi2 * xi2, delay, !(delay < 0.0f) || delay * delay <= crossing2};
}

}  // namespace velm
