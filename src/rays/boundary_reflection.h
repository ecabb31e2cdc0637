#pragma once

#include "bty/bathymetry_surface.h"
#include "rays/seabed_hint.h"
#include "core/vec3.h"
#include "rays/horizontal_refraction.h"
#include "rays/reflection_curvature.h"
#include "rays/ray_state.h"

namespace velm {

namespace boundary_detail {

// handle_boundaries for a sample that may reach a boundary.
// With `refraction` dropped the seabed normal is tilted back into the ray's
// vertical plane (rays/horizontal_refraction.h).
Reflection reflect_at_boundaries(RayTrace& trace, const BathymetrySurface& bty,
                                 SeabedHint& seabed_hint,
                                 HorizontalRefraction refraction = HorizontalRefraction::traced);

}  // namespace boundary_detail

// Reflects the newest sample of `trace` at the sea surface or the seabed.
// Surface: a sample at z <= 0 still rising (p_z < 0) moves along its line to
// z = 0, restarts at z = 1e-9 m with p_z negated, counts a surface hit and
// adds pi to boundary_phase. Seabed: a sample at or below the bilinear seabed
// under it and moving into it (p . n > 0) moves back to the seabed's tangent
// plane and a nanometre into the water, has p mirrored about the normal n,
// counts a bottom hit and records BoundaryTag::seabed, n, the incident slowness and c for
// the reflection coefficient. Both carry the frame angle and P across the
// reflection and record det Q; travel time, c, Q and amplitude are kept.
// boundary_tag is reset to BoundaryTag::none otherwise. First walks `seabed_hint` to the
// sample's (x, y) (update_bty_cell), then looks the seabed up through it
// (seabed_under) for the seabed test. An empty trace is a fatal stop.
// A sample in open water (in_open_water) only has its tag reset: the walk
// would leave the hint where it is, z > 0 fails the surface test and the
// seabed test fails on the patch's floors, as in reflect_at_boundaries.
// Returns where the sample was reflected, with the geometry that the
// reflected beam's curvature needs (bend_beam_at_reflection).
inline Reflection handle_boundaries(
    RayTrace& trace, const BathymetrySurface& bty, SeabedHint& seabed_hint,
    HorizontalRefraction refraction = HorizontalRefraction::traced) {
  if (!trace.empty() && in_open_water(seabed_hint, trace.back().position)) {
    trace.back().boundary_tag = BoundaryTag::none;
    return {};
  }
  return boundary_detail::reflect_at_boundaries(trace, bty, seabed_hint, refraction);
}

// Carries the ray-centred frame and P of `s` across a reflection with unit
// boundary normal `n` (out of the water) for the incident slowness
// `incident_p` (s/m): rotates frame_angle into the reflected ray's frame,
// multiplies P on the right by B B^T (B the orthogonal frame change, so P
// changes only by rounding) and sets det_q = det Q. At exact normal incidence
// the plane of incidence is undefined; the frame's own e2 is taken as its
// normal, which makes B the identity and leaves frame_angle and P unchanged.
void carry_frame_across_reflection(RayState& s, const Vec3& n, const Vec3& incident_p);

}  // namespace velm
