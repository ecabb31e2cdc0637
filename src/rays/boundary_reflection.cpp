#include "rays/boundary_reflection.h"

#include <cmath>

#include "core/constants.h"
#include "core/fatal_error.h"
#include "rays/ray_frame.h"

namespace velm {

void carry_frame_across_reflection(RayState& s, const Vec3& n, const Vec3& incident_p) {
  const Vec3& p = incident_p;
  const float c = s.c;
  const RayFrame f = ray_frame(p, c, s.frame_angle);
  const Vec3 t = {c * p[0], c * p[1], c * p[2]};

  // Normal of the plane of incidence, u = n x t, written as -(t x n).
  Vec3 u = {-(t[1] * n[2] - t[2] * n[1]), -(t[2] * n[0] - t[0] * n[2]),
            -(t[0] * n[1] - t[1] * n[0])};
  const float u2 = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];

  // Components of the frame change B = [[a, -b], [b, d]] from (e1, e2) to the
  // in-plane and out-of-plane normals (v, u) of the reflection.
  float a = 1.0f;
  float b = 0.0f;
  float d = 1.0f;
  if (u2 > 0.0f) {
    const float len = std::sqrt(u2);
    u = {u[0] / len, u[1] / len, u[2] / len};
    const Vec3 v = {u[1] * t[2] - u[2] * t[1], u[2] * t[0] - u[0] * t[2],
                    u[0] * t[1] - u[1] * t[0]};
    a = f.e1[0] * v[0] + f.e1[1] * v[1] + f.e1[2] * v[2];
    b = f.e2[0] * v[0] + f.e2[1] * v[1] + f.e2[2] * v[2];
    d = f.e2[0] * u[0] + f.e2[1] * u[1] + f.e2[2] * u[2];
  }
  // else: normal incidence, n parallel to t (or a zero normal), so every
  // plane through the ray is a plane of incidence. Taking u = e2 gives
  // v = e2 x t = e1 for the right-handed frame, hence a = d = 1, b = 0: B is
  // the identity, the frame angle and P stay exactly as they were, and no
  // 0/0 from normalising u reaches the sample.

  // The angle between e1 and v, from its cosine and the sine's magnitude:
  // acos(a) alone keeps only half the digits near a = +-1, which every
  // reflection of a ray in a vertical plane meets, and the error then grows
  // from reflection to reflection (a change of rounding in the steps moved
  // the 3-D wedge's field by 0.17 dB at the 90th percentile). NaN passes on.
  const float phi = std::atan2(std::fabs(b), a);
  s.frame_angle = s.frame_angle + (phi + phi);

  // P <- P B B^T, row by row; B is orthogonal for an orthonormal frame, so
  // this changes P only by rounding.
  auto carry_row = [&](float& pr1, float& pr2) {
    const float r1 = pr1 * a + pr2 * b;
    const float r2 = pr2 * d - pr1 * b;
    pr1 = a * r1 - b * r2;
    pr2 = r2 * d + r1 * b;
  };
  carry_row(s.p1[0], s.p2[0]);  // (P11, P12)
  carry_row(s.p1[1], s.p2[1]);  // (P21, P22)

  // det Q at this reflection, Q22 Q11 - Q21 Q12.
  s.det_q = s.q2[1] * s.q1[0] - s.q1[1] * s.q2[0];
}

namespace boundary_detail {

Reflection reflect_at_boundaries(RayTrace& trace, const BathymetrySurface& bty,
                                 SeabedHint& seabed_hint, HorizontalRefraction refraction) {
  if (trace.empty()) fatal("handle_boundaries: empty ray trace (no sample to reflect)");
  RayState& s = trace.back();
  const Vec3 p = s.slowness;  // incident slowness
  float x = s.position[0];
  float y = s.position[1];
  float z = s.position[2];

  s.boundary_tag = BoundaryTag::none;
  update_bty_cell(bty, x, y, seabed_hint);

  // Sea surface (z = 0, normal (0, 0, -1) out of the water): only a ray
  // still rising is reflected; NaN fails both ordered tests.
  if (z <= 0.0f && p[2] < 0.0f) {
    // Back along the straight continuation of the ray to where it met z = 0.
    const float lambda = -z / p[2];
    s.position[0] = lambda * p[0] + x;
    s.position[1] = lambda * p[1] + y;
    // Restart just below the surface so the next test does not fire again.
    s.position[2] = kSurfaceRestartDepth_m;
    // Mirror about the horizontal surface: only p_z changes sign.
    s.slowness[2] = -p[2];
    s.surface_hits += 1;
    // Pressure-release surface: reflection coefficient -1.
    s.boundary_phase += kPi;
    const Vec3 up = {0.0f, 0.0f, -1.0f};
    const Reflection reflection{ReflectionSite::surface, up, p, 0.0f, s.frame_angle};
    carry_frame_across_reflection(s, up, p);
    return reflection;
  }

  // Seabed: the bilinear depth and normal under the sample, on the patch of
  // the cell walked to above. No depth of the patch lies above its floor, so
  // a sample above the floor fails the test below whatever the depth there;
  // so does one above the patch's floor along x at its own x (for a NaN y
  // the depth is NaN and the test fails too).
  const SeabedPatch& patch = hint_patch(bty, seabed_hint);
  if (!(z >= seabed_hint.floors.depth)) return {};
  if (static_cast<double>(z) < seabed_floor_at(patch, seabed_hint.floors, x)) return {};
  const SeabedPoint seabed = hint_point(seabed_hint, x, y);
  const float depth = seabed.depth;
  Vec3 n = seabed.normal;
  if (refraction == HorizontalRefraction::dropped) n = normal_in_plane(n, p);
  if (!(z >= depth)) return {};  // above the seabed, or a NaN depth
  if (n[2] < 0.0f) n = {-n[0], -n[1], -n[2]};
  const float dot = n[2] * p[2] + (n[1] * p[1] + n[0] * p[0]);
  if (!(dot > 0.0f)) return {};  // below, but already heading back into the water

  // Back along p to the tangent plane of the seabed through (x, y, D). A ray
  // grazing the plane (p . n tiny) would be thrown far; it stays where it is.
  if (dot > kMinSeabedApproach) {
    const float lambda = ((depth - z) * n[2]) / dot;
    x = x + lambda * p[0];
    y = y + lambda * p[1];
    z = lambda * p[2] + z;
  }
  // Mirror law about the local normal.
  const float two_dot = dot + dot;
  s.slowness = {p[0] - two_dot * n[0], p[1] - two_dot * n[1], p[2] - two_dot * n[2]};

  s.bottom_hits += 1;
  s.boundary_tag = BoundaryTag::seabed;
  s.boundary_normal = n;
  s.incident_slowness = p;
  s.boundary_c = s.c;
  // A nanometre back into the water, against the normal.
  s.position = {x - kSeabedRestartOffset_m * n[0], y - kSeabedRestartOffset_m * n[1],
                z - kSeabedRestartOffset_m * n[2]};

  const Reflection reflection{ReflectionSite::seabed, n, p, seabed_twist(patch, x, y),
                              s.frame_angle};
  carry_frame_across_reflection(s, n, p);
  return reflection;
}

}  // namespace boundary_detail

}  // namespace velm
