#include "rays/trace_ray.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "bty/step_length.h"
#include "core/constants.h"
#include "core/fatal_error.h"
#include "rays/ray_frame.h"
#include "reflect/boundary_interaction.h"

namespace velm {
namespace {

// e_a^T H e_a for the symmetric Hessian H of c, grouped as the diagonal terms
// first and then each mixed pair doubled.
float hessian_diagonal_form(const SoundSpeedSample& v, const Vec3& e) {
  float form = v.c_zz * (e[2] * e[2]) + (v.c_yy * (e[1] * e[1]) + v.c_xx * (e[0] * e[0]));
  form = form + ((v.c_xy + v.c_xy) * e[0]) * e[1];
  form = form + ((v.c_xz + v.c_xz) * e[0]) * e[2];
  form = form + ((v.c_yz + v.c_yz) * e[1]) * e[2];
  return form;
}

// e1^T H e2: the three diagonal entries, then each mixed entry times its two
// mixed products.
float hessian_cross_form(const SoundSpeedSample& v, const Vec3& e1, const Vec3& e2) {
  float form = v.c_zz * (e1[2] * e2[2]) + (v.c_yy * (e1[1] * e2[1]) + v.c_xx * (e1[0] * e2[0]));
  form = form + v.c_xy * (e1[0] * e2[1] + e1[1] * e2[0]);
  form = form + v.c_xz * (e1[0] * e2[2] + e1[2] * e2[0]);
  form = form + v.c_yz * (e1[1] * e2[2] + e1[2] * e2[1]);
  return form;
}

// `a` advanced by h times the derivatives `k` in every integrated field; the
// travel time grows by h / c and the sample takes k's sound speed. Amplitude,
// phase, hit counters and det Q carry over; the bottom record is not set.
RayState advance(const RayState& a, const RayDerivatives& k, float h) {
  RayState n;
  for (int i = 0; i < 3; ++i) {
    n.position[i] = a.position[i] + h * k.dx[i];
    n.slowness[i] = a.slowness[i] + h * k.dp[i];
  }
  n.frame_angle = a.frame_angle + h * k.dtheta;
  n.travel_time = a.travel_time + h / k.c;
  for (int i = 0; i < 2; ++i) {
    n.p1[i] = a.p1[i] + h * k.dp1[i];
    n.q1[i] = a.q1[i] + h * k.dq1[i];
    n.p2[i] = a.p2[i] + h * k.dp2[i];
    n.q2[i] = a.q2[i] + h * k.dq2[i];
  }
  n.c = k.c;
  n.boundary_tag = 0;
  n.amplitude = a.amplitude;
  n.boundary_phase = a.boundary_phase;
  n.surface_hits = a.surface_hits;
  n.bottom_hits = a.bottom_hits;
  n.det_q = a.det_q;
  return n;
}

// Unsigned count of a float, 0 for negative or NaN, saturating on overflow.
std::uint64_t saturating_count(float v) {
  if (!(v > 0.0f)) return 0;
  // 2^64 as a float; every float below it converts exactly.
  constexpr float kTwoTo64 = 18446744073709551616.0f;
  if (v >= kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// The per-ray memory budget is reached only by a ray that keeps stepping
// without reaching its range; the message says which key lets it.
[[noreturn]] void fail_trace_budget(std::uint64_t max_steps) {
  fatal("beam.max_steps: a ray took " + std::to_string(kMaxTraceSamples - 1) +
        " steps without reaching max_range_m, the most one ray's trace may hold (" +
        std::to_string(kMaxTraceSamples) + " samples, " +
        std::to_string(kMaxTraceSamples * sizeof(RayState) >> 20) + " MiB); max_steps is " +
        std::to_string(max_steps) + ": lower it or raise step_m");
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const RayDerivatives& k) {
  return os << "RayDerivatives{dx=(" << k.dx[0] << ", " << k.dx[1] << ", " << k.dx[2] << "), dp=("
            << k.dp[0] << ", " << k.dp[1] << ", " << k.dp[2] << "), dtheta=" << k.dtheta
            << ", dp1=(" << k.dp1[0] << ", " << k.dp1[1] << "), dq1=(" << k.dq1[0] << ", "
            << k.dq1[1] << "), dp2=(" << k.dp2[0] << ", " << k.dp2[1] << "), dq2=(" << k.dq2[0]
            << ", " << k.dq2[1] << "), c=" << k.c << "}";
}

namespace {

// The right-hand side at `state` for the field sampled there as `v`.
RayDerivatives derivatives_at(const RayState& state, const SoundSpeedSample& v) {
  const float c = v.c;
  const Vec3& p = state.slowness;
  RayDerivatives k;
  k.c = c;

  // Ray equations: dx/ds = c p, dp/ds = -grad c / c^2.
  k.dx = {c * p[0], c * p[1], c * p[2]};
  const float cc = c * c;
  k.dp = {-v.c_x / cc, -v.c_y / cc, -v.c_z / cc};

  // Rotation of the ray-centred frame about the ray, driven by the horizontal
  // gradient across the ray's heading; undefined (and set to 0) for a ray
  // too close to the vertical to have a heading.
  const float ph2 = p[0] * p[0] + p[1] * p[1];
  k.dtheta = ph2 > kMinHorizontalSlownessSquared
                 ? ((v.c_x * p[1] - v.c_y * p[0]) * ((1.0f / c) * p[2])) / ph2
                 : 0.0f;

  // Second derivatives of c across the ray, V_ab = e_a^T H e_b.
  const RayFrame f = ray_frame(p, c, state.frame_angle);
  const float v11 = hessian_diagonal_form(v, f.e1);
  const float v22 = hessian_diagonal_form(v, f.e2);
  const float v12 = hessian_cross_form(v, f.e1, f.e2);

  // Dynamic ray equations dP/ds = W Q with W = -V / c^2, dQ/ds = c P.
  const float w11 = -v11 / cc;
  const float w22 = -v22 / cc;
  const float w12 = -v12 / cc;
  k.dp1 = {state.q1[0] * w11 + w12 * state.q1[1], state.q1[1] * w22 + w12 * state.q1[0]};
  k.dq1 = {c * state.p1[0], c * state.p1[1]};
  k.dp2 = {state.q2[0] * w11 + w12 * state.q2[1], state.q2[1] * w22 + w12 * state.q2[0]};
  k.dq2 = {c * state.p2[0], c * state.p2[1]};
  return k;
}

}  // namespace

RayDerivatives ray_derivatives(const RayState& state, const SoundSpeedField& ssp, GridCell& cell) {
  return derivatives_at(state, sample_at(ssp, state.position, cell));
}

std::uint64_t reserved_samples(float max_range_m, float step_m, std::uint64_t max_steps) {
  const std::uint64_t by_range =
      saturating_add(saturating_count(std::ceil(max_range_m / step_m)), 2);
  const std::uint64_t by_steps = std::max<std::uint64_t>(max_steps, 2);
  return std::min({by_range, by_steps, kMaxReservedSamples});
}

RayTrace trace_ray(float azimuth, float elevation, const SimulationConfig& config,
                   const SoundSpeedField& ssp, const BathymetrySurface& bty) {
  const BeamSettings& beam = config.beam;
  const Vec3 source = {config.source.position[0], config.source.position[1],
                       config.source.position[2]};

  // Launch: hints by bisection (a NaN source stops here) and the source speed.
  GridCell cell = locate_cell(ssp, source);
  const float c0 = sound_speed_at(ssp, source, cell);
  CellCache cache;
  SeabedHint seabed{locate_bty_cell(bty, source[0], source[1])};

  RayTrace trace;
  trace.reserve(reserved_samples(beam.max_range_m, beam.step_m, beam.max_steps));

  // Sample 0: azimuth from +y toward +x, elevation positive down; a point
  // source has P = I and Q = 0.
  RayState launch;
  launch.position = source;
  const float cos_el = std::cos(elevation);
  launch.slowness = {cos_el * std::sin(azimuth) / c0, cos_el * std::cos(azimuth) / c0,
                     std::sin(elevation) / c0};
  launch.amplitude = 1.0f;
  launch.p1 = {1.0f, 0.0f};
  launch.q1 = {0.0f, 0.0f};
  launch.p2 = {0.0f, 1.0f};
  launch.q2 = {0.0f, 0.0f};
  launch.c = c0;
  trace.push_back(launch);

  const float max_range_sq = beam.max_range_m * beam.max_range_m;
  for (std::uint64_t step = 0; step < beam.max_steps; ++step) {
    if (trace.size() == kMaxTraceSamples) fail_trace_budget(beam.max_steps);
    // A copy: appending may move the trace's storage.
    const RayState a = trace.back();
    const RayDerivatives k1 = derivatives_at(a, sample_at(ssp, a.position, cell, cache));
    // One step length per step, chosen at its start, for every stage.
    const float h = step_length(a.position, k1.dx, beam.step_m, ssp, cell, cache, bty, seabed);

    if (beam.integration_method == IntegrationMethod::rk2) {
      // Midpoint rule. The midpoint is looked up from a copy of the hint so
      // that the ray's own hint only ever follows accepted samples; sampling
      // walks the copy there.
      const RayState mid = advance(a, k1, h * 0.5f);
      GridCell mid_cell = cell;
      const RayDerivatives k2 = derivatives_at(mid, sample_at(ssp, mid.position, mid_cell, cache));
      trace.push_back(advance(a, k2, h));
    } else {
      trace.push_back(advance(a, k1, h));
    }

    const RayState& n = trace.back();
    update_cell(ssp, n.position, cell, cache);
    update_bty_cell(bty, n.position[0], n.position[1], seabed.cell);
    handle_boundaries(trace, bty, seabed);

    // Horizontal range of the (possibly reflected) sample; NaN never stops.
    const RayState& last = trace.back();
    const float dy = last.position[1] - source[1];
    const float dx = last.position[0] - source[0];
    if (dy * dy + dx * dx >= max_range_sq) break;
  }
  return trace;
}

}  // namespace velm
