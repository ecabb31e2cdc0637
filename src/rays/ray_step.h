#pragma once

#include <array>
#include <ostream>

#include "config/simulation_config.h"
#include "rays/horizontal_refraction.h"
#include "rays/ray_frame.h"
#include "rays/ray_state.h"
#include "rays/cell_cache.h"

namespace velm {

// Right-hand side of the ray and paraxial equations in arc length s (m).
struct RayDerivatives {
  std::array<float, 2> dp1, dq1, dp2, dq2;  // columns of dP/ds (s/m^2) and dQ/ds
  Vec3 dx;                                  // dx/ds, the unit tangent c p
  Vec3 dp;                                  // dp/ds = -grad c / c^2 (s/m^2)
  float dtheta;  // frame rotation rate (rad/m); 0 when p_x^2 + p_y^2 <= 1e-12 s^2/m^2
  float c;       // sound speed at the evaluation point (m/s)
};

std::ostream& operator<<(std::ostream& os, const RayDerivatives& k);

// Derivatives at `state`, sampling the field through the ray's hint `cell`
// (moved to the state's position). dP = -V Q / c^2 and dQ = c P, V being the
// Hessian of c projected on the ray-centred frame of the state. Non-finite
// inputs propagate into the result; nothing stops.
RayDerivatives ray_derivatives(const RayState& state, const SoundSpeedField& ssp, GridCell& cell);

// The same derivatives for the field already sampled at the state's position.
RayDerivatives ray_derivatives(const RayState& state, const SoundSpeedSample& sample);

// The same, the frame's rotation taken through the caller's memo (ray_frame.h).
RayDerivatives ray_derivatives(const RayState& state, const SoundSpeedSample& sample,
                               FrameRotation& rotation);

// `a` advanced by h (m) times the derivatives `k` in every integrated field;
// the travel time grows by h / c and the sample takes k's sound speed.
// Amplitude, phase, hit counters and det Q carry over; the bottom record is
// left zero.
RayState advance(const RayState& a, const RayDerivatives& k, float h);

// The unit tangent c p of a ray with slowness `p` where the sound speed is
// `c`, as ray_derivatives computes it (its dx).
inline Vec3 ray_tangent(const Vec3& p, float c) { return {c * p[0], c * p[1], c * p[2]}; }

// One step of length h (m) taken in place: `s`, whose field sample `at_s`
// was taken at s.position, becomes the next sample of its ray. Euler:
// advance(s, ray_derivatives(s, at_s), h). RK2, the midpoint rule: the
// midpoint advance(s, k1, h / 2) is sampled through a copy of `cell` (and
// `cache`, which may reload there), then advance(s, k2, h) with k2 the
// derivatives at the midpoint. Bit for bit those compositions for every
// input, non-finite ones included; where the sampled field has no gradient
// or curvature the terms that can only add zeros are skipped, and where
// both stages are field-free the midpoint is never built as a whole state.
// `rotation` is the ray's frame-rotation memo (ray_frame.h). With
// `refraction` dropped, both stages see the field of the slice through the
// ray's vertical plane (rays/horizontal_refraction.h).
void integrate_step(RayState& s, const SoundSpeedSample& at_s, float h, IntegrationMethod method,
                    const SoundSpeedField& ssp, const GridCell& cell, CellCache& cache,
                    FrameRotation& rotation,
                    HorizontalRefraction refraction = HorizontalRefraction::traced);

}  // namespace velm
