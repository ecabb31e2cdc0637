#pragma once

#include <cstdint>

#include "core/vec3.h"
#include "rays/ray_state.h"

namespace velm {

// Where the newest sample of a ray was reflected, if anywhere.
enum class ReflectionSite : std::uint8_t { none, surface, seabed };

// The geometry of one reflection that the reflected beam's curvature
// depends on: the boundary's unit normal pointing out of the water, the
// slowness before the mirror and, for the seabed, the twist d^2D/dxdy (1/m)
// of the bilinear depth D(x, y) at the reflection point, the only second
// derivative a bilinear patch has. The sea surface is flat (twist 0).
struct Reflection {
  ReflectionSite site = ReflectionSite::none;
  Vec3 normal{};
  Vec3 incident_slowness{};
  float depth_twist = 0.0f;
  float incident_frame_angle = 0.0f;  // the frame angle before the reflection (rad)
};

// A reflection keeps the values of P and Q, so they describe the reflected
// tube in the mirror image of the frame they referred to before it; the
// tracer's frame after the reflection is that image with e1 reversed (to be
// right-handed again). After this many reflections, whether P and Q refer to
// the tracer's frame (e1, e2) or to (-e1, e2).
inline bool tube_frame_reverses_e1(std::uint32_t reflections) { return reflections % 2 == 1; }

// Gives the reflected sample `s` (slowness already mirrored, frame carried,
// this reflection counted in its hits)
// the wavefront curvature of the reflected wave: P += J Q, with J the jump of
// the transverse travel-time Hessian that matching incident and reflected
// travel times along the boundary to second order demands. J holds the
// sound-speed gradient's component along the normal (`speed_gradient`, 1/s,
// at the reflection point) and the boundary's curvature; where both vanish
// J is zero and `s` is left exactly as it is. The derivation is in
// docs/reflection-curvature.md.
void bend_beam_at_reflection(RayState& s, const Reflection& reflection, const Vec3& speed_gradient);

}  // namespace velm
