#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

#include "core/vec3.h"

namespace velm {

// What a sample of a ray records about a reflection there, as RayState's
// 32-bit boundary_tag field.
enum class BoundaryTag : std::uint32_t {
  none = 0,    // no reflection, or one at the sea surface
  seabed = 1,  // a bottom reflection point
};

// One sample of a ray: thirty 32-bit fields (120 bytes). Positions in metres
// (z positive down), slowness p = t / c in s/m, times in seconds, angles and
// phases in radians. P and Q are the 2 x 2 paraxial matrices stored by
// columns: p1 = (P11, P21), p2 = (P12, P22), likewise q1, q2.
struct RayState {
  // seabed when this sample is a bottom reflection point; the next three fields
  // are written only by a bottom reflection and meaningful only then (a
  // sample made by a step leaves them zero).
  BoundaryTag boundary_tag = BoundaryTag::none;
  Vec3 boundary_normal{};    // seabed normal used, pointing into the seabed
  Vec3 incident_slowness{};  // slowness before the reflection
  float boundary_c = 0.0f;   // sound speed at the reflection (m/s)
  Vec3 position{};
  Vec3 slowness{};
  float frame_angle = 0.0f;  // rotation of the ray-centred frame about the ray
  float travel_time = 0.0f;
  float amplitude = 1.0f;  // 1 at launch, never changed by the tracer
  float boundary_phase = 0.0f;  // pi per surface reflection
  std::uint32_t surface_hits = 0;
  std::uint32_t bottom_hits = 0;
  std::array<float, 2> p1{};
  std::array<float, 2> q1{};
  std::array<float, 2> p2{};
  std::array<float, 2> q2{};
  float det_q = 0.0f;  // det Q at the latest reflection
  float c = 0.0f;      // sound speed used by the step that produced the sample
};
static_assert(sizeof(RayState) == 120, "RayState is thirty 32-bit fields");

// Every sample of one ray in stepping order; sample 0 is the launch state.
using RayTrace = std::vector<RayState>;

std::ostream& operator<<(std::ostream& os, const RayState& s);

// A step's sample cleared of the bottom record, which only a reflection
// writes.
inline void clear_bottom_record(RayState& n) {
  n.boundary_tag = BoundaryTag::none;
  n.boundary_normal = {};
  n.incident_slowness = {};
  n.boundary_c = 0.0f;
}

}  // namespace velm
