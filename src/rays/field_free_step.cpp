#include "rays/field_free_step.h"

#include <algorithm>
#include <cmath>

#include "core/constants.h"

namespace velm {

std::uint64_t field_free_span(const RayState& s, const Vec3& tangent, const Vec3& source,
                              float max_range_sq, float step_m, std::uint64_t steps_left) {
  std::uint64_t span = std::min(steps_left, kMaxFieldFreeSpan);
  // Arc length u to the range: |r + u t_h|^2 = R^2 for the horizontal offset
  // r from the source and the horizontal tangent t_h (no bound straight up
  // or down).
  const float rx = s.position[0] - source[0];
  const float ry = s.position[1] - source[1];
  const float th2 = tangent[0] * tangent[0] + tangent[1] * tangent[1];
  if (th2 > 0.0f) {
    const float b = rx * tangent[0] + ry * tangent[1];
    const float disc = b * b - th2 * ((rx * rx + ry * ry) - max_range_sq);
    const float u = disc > 0.0f ? (std::sqrt(disc) - b) / th2 : 0.0f;
    // The nominal steps that reach the range; NaN and non-positive distances
    // leave single steps.
    return nominal_steps(u, step_m, std::max<std::uint64_t>(span, 1));
  }
  return std::max<std::uint64_t>(span, 1);
}

float before_det_q_extremum(const RayState& s, float c, float h) {
  // det(Q + u C) = det Q + u tr(adj(Q) C) + u^2 det C with C = c P.
  const float q11 = s.q1[0], q21 = s.q1[1], q12 = s.q2[0], q22 = s.q2[1];
  const float c11 = c * s.p1[0], c21 = c * s.p1[1], c12 = c * s.p2[0], c22 = c * s.p2[1];
  const float linear = (q11 * c22 + c11 * q22) - (q21 * c12 + c21 * q12);
  const float quadratic = c11 * c22 - c21 * c12;
  const float extremum = -linear / (quadratic + quadratic);
  return extremum > 0.0f && extremum < h ? extremum : h;
}

std::uint64_t nominal_steps(float h, float step_m, std::uint64_t span) {
  const float n = std::ceil(h / step_m);
  if (!(n >= 1.0f)) return 1;
  return n < static_cast<float>(span) ? static_cast<std::uint64_t>(n) : span;
}

}  // namespace velm
