#include "rays/trace_ray.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/constants.h"
#include "core/fatal_error.h"
#include "rays/bottom_loss.h"
#include "rays/field_free_step.h"
#include "rays/ray_cursor.h"

namespace velm {
namespace {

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

// Whether every field of a sample that the beam sum reads, and its square,
// is a finite float. The beam sum multiplies these fields in pairs (det Q,
// P Q^-1, squared offsets), so a state beyond 1.8e19 in any of them, far
// beyond any physical one (|Q| ~ c s stays below 1e10 m^2/s for rays of
// 1000 km), already yields NaN there. One sum of squares instead of sixteen
// tests: a NaN, an infinity or an overflow in any term makes it non-finite.
bool is_finite_state(const RayState& s) {
  const float fields[] = {s.position[0], s.position[1], s.position[2], s.slowness[0],
                          s.slowness[1], s.slowness[2], s.travel_time, s.frame_angle,
                          s.p1[0],       s.p1[1],       s.p2[0],       s.p2[1],
                          s.q1[0],       s.q1[1],       s.q2[0],       s.q2[1]};
  float sum_sq = 0.0f;
  for (float f : fields) sum_sq += f * f;
  return std::isfinite(sum_sq);
}

}  // namespace

std::uint64_t reserved_samples(float max_range_m, float step_m, std::uint64_t max_steps) {
  const std::uint64_t by_range =
      saturating_add(saturating_count(std::ceil(max_range_m / step_m)), 2);
  const std::uint64_t by_steps = std::max<std::uint64_t>(max_steps, 2);
  return std::min({by_range, by_steps, kMaxReservedSamples});
}

RayTrace trace_ray(float azimuth, float elevation, const SimulationConfig& config,
                   const SoundSpeedField& ssp, const BathymetrySurface& bty) {
  RayTrace trace;
  trace_ray(azimuth, elevation, config, ssp, bty, trace);
  return trace;
}

std::optional<NonFiniteStop> trace_ray(float azimuth, float elevation,
                                       const SimulationConfig& config, const SoundSpeedField& ssp,
                                       const BathymetrySurface& bty, RayTrace& trace,
                                       StopRequest stop) {
  const BeamSettings& beam = config.beam;
  const Vec3 source = {config.source.position[0], config.source.position[1],
                       config.source.position[2]};

  // Launch: hints by bisection (a NaN source stops here) and the source speed.
  RayCursor cursor(ssp, bty, source, beam.step_m);
  const float c0 = cursor.source_speed();

  trace.clear();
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

  // Vertical slices: every ray keeps to its launch plane.
  const HorizontalRefraction refraction = beam.geometry == BeamGeometry::vertical_plane
                                              ? HorizontalRefraction::dropped
                                              : HorizontalRefraction::traced;
  const float max_range_sq = beam.max_range_m * beam.max_range_m;
  float remaining_amplitude = 1.0f;
  // Steps in blocks of kStopPollSteps with the stop read between blocks: a
  // ray that never reaches its range can step for seconds, and a stopped run
  // must not wait for it, while the steps themselves carry no extra test.
  for (std::uint64_t step = 0; step < beam.max_steps;) {
    if (stop_requested(stop)) return std::nullopt;
    const std::uint64_t block_end =
        beam.max_steps - step > kStopPollSteps ? step + kStopPollSteps : beam.max_steps;
    for (; step < block_end; ++step) {
      if (trace.size() == kMaxTraceSamples) fail_trace_budget(beam.max_steps);
      // The new sample starts as a copy of the last and is stepped in place,
      // so the state is written into the trace once.
      trace.push_back(trace.back());
      RayState& s = trace.back();
      const bool uniform = cursor.in_uniform_cell(s.position);
      const SoundSpeedSample at_s = cursor.sample(s.position);
      const Vec3 tangent = ray_tangent(s.slowness, at_s.c);
      // In uniform water several nominal steps are taken as one
      // (field_free_span) where the step stays in the ray's cells; they count
      // against max_steps as the steps they stand for. One step length per
      // step, chosen at its start, for every stage.
      std::uint64_t span =
          uniform ? field_free_span(s, tangent, source, max_range_sq, beam.step_m,
                                    beam.max_steps - step)
                  : 1;
      float h = 0.0f;
      if (span > 1) {
        h = before_det_q_extremum(
            s, at_s.c,
            cursor.step_length(s.position, tangent, static_cast<float>(span) * beam.step_m));
        if (!cursor.ends_in_cells(s.position, tangent, h)) span = 1;
      }
      if (span == 1) h = cursor.step_length(s.position, tangent, beam.step_m);
      cursor.step(s, at_s, h, beam.integration_method, refraction);
      if (span > 1) step += nominal_steps(h, beam.step_m, span) - 1;
      cursor.reflect(trace, refraction);
      // A non-finite state poisons every later sample and every receiver its
      // beam reaches: the ray ends at the sample before it.
      if (!is_finite_state(s)) {
        trace.pop_back();
        return NonFiniteStop{step + 1, trace.back().position};
      }

      // A ray whose seabed bounces have taken its amplitude below
      // kSpentRayAmplitude of its launch value at every frequency adds too
      // little to any receiver to be worth its remaining steps.
      if (s.boundary_tag == BoundaryTag::seabed) {
        remaining_amplitude *= bounce_amplitude(bty, s);
        if (remaining_amplitude < kSpentRayAmplitude) return std::nullopt;
      }

      // Horizontal range of the (possibly reflected) sample.
      const float dy = s.position[1] - source[1];
      const float dx = s.position[0] - source[0];
      if (dy * dy + dx * dx >= max_range_sq) return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace velm
