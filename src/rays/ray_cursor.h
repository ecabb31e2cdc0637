#pragma once

#include "bty/bathymetry_surface.h"
#include "config/simulation_config.h"
#include "core/vec3.h"
#include "rays/boundary_reflection.h"
#include "rays/cell_cache.h"
#include "rays/reflection_curvature.h"
#include "rays/ray_frame.h"
#include "rays/ray_state.h"
#include "rays/ray_step.h"
#include "rays/seabed_hint.h"
#include "rays/step_length.h"
#include "ssp/sampling.h"
#include "ssp/sound_speed_field.h"

namespace velm {

// Everything a ray remembers about where it is while it is traced, on the
// model of an iterator over read-only grids: the sound-speed field and the
// seabed are only read, and the cursor keeps the walk through them. It holds
// the ray's sound-speed cell (the hint and the cell's corners, loaded once
// per cell, with the box inside which no node plane limits a step), its
// seabed patch (the hint, the patch and the boxes inside which no node line,
// surface or seabed plane acts), the point the hints were last walked to and
// the frame-rotation memo. One cursor serves one ray of one field and seabed.
//
// The trace loop reads: sample, step length, step, reflect.
class RayCursor {
 public:
  // A cursor at `source` for steps of at most `step_m` (m): both hints by
  // bisection (a NaN source is a fatal stop) and the sound speed there
  // (source_speed). No cell is loaded yet.
  RayCursor(const SoundSpeedField& ssp, const BathymetrySurface& bty, const Vec3& source,
            float step_m);

  // The sound speed (m/s) at the source, from the launch lookup.
  float source_speed() const { return source_c_; }

  // The field at `position`, the position of the ray's newest sample. A
  // point the hints were last walked to (the sample the previous step made,
  // unless a reflection moved it) needs no walk, and in a loaded uniform
  // cell no second look at the cache.
  SoundSpeedSample sample(const Vec3& position) {
    if (position != walked_) return sample_at(ssp_, position, cell_, cache_);
    return walked_uniform_ ? uniform_sample(position, cache_)
                           : sample_at_walked(ssp_, position, cell_, cache_);
  }

  // Whether the newest sample, at `position`, lies in a loaded cell of
  // uniform sound speed (the hints were walked to it there): a ray runs
  // straight in such a cell, with P constant.
  bool in_uniform_cell(const Vec3& position) const {
    return position == walked_ && walked_uniform_;
  }

  // Whether a straight step of h (m) from `position` along the unit
  // `tangent` ends inside the loaded sound-speed cell and the seabed patch
  // that step_length last looked at. A step from a node plane or line just
  // reached is not limited by the next one (the hint stays behind it), which
  // a nominal step may cross; a step of many nominal lengths must not carry
  // the ray into a cell with a gradient or past a change of the seabed's
  // slope unlimited.
  bool ends_in_cells(const Vec3& position, const Vec3& tangent, float h) const {
    if (!cache_.loaded || !seabed_.has_patch || !(seabed_.patch.cell == seabed_.cell)) {
      return false;
    }
    const Vec3 end = {position[0] + h * tangent[0], position[1] + h * tangent[1],
                      position[2] + h * tangent[2]};
    for (int a = 0; a < 3; ++a) {
      if (!(cache_.lower[a] <= end[a] && end[a] <= cache_.upper[a])) return false;
    }
    const SeabedPatch& patch = seabed_.patch;
    return patch.x0 <= end[0] && end[0] <= patch.x1 && patch.y0 <= end[1] && end[1] <= patch.y1;
  }

  // The adaptive length (m) of a step from `position` along the unit
  // `tangent`: the nominal `step_m` shortened by the node planes, node lines,
  // surface and seabed ahead (step_length.h).
  float step_length(const Vec3& position, const Vec3& tangent, float step_m) {
    return velm::step_length(position, tangent, step_m, ssp_, cell_, cache_, bty_, seabed_);
  }

  // One step of length h taken in place (integrate_step), `at_s` being the
  // field at s.position; the sound-speed hint then walks to the new position.
  void step(RayState& s, const SoundSpeedSample& at_s, float h, IntegrationMethod method,
            HorizontalRefraction refraction = HorizontalRefraction::traced) {
    integrate_step(s, at_s, h, method, ssp_, cell_, cache_, rotation_, refraction);
    walked_uniform_ = update_cell(ssp_, s.position, cell_, cache_) && cache_.uniform;
    walked_ = s.position;
  }

  // Reflects the newest sample of `trace` at the sea surface or the seabed
  // (handle_boundaries), walking the seabed hint to it, and gives the
  // reflected beam the curvature of the reflected wave, which needs the
  // sound-speed gradient where it left the boundary (looked up with a copy
  // of the hint, so that the ray's own walk is kept).
  void reflect(RayTrace& trace, HorizontalRefraction refraction = HorizontalRefraction::traced) {
    const Reflection reflection = handle_boundaries(trace, bty_, seabed_, refraction);
    if (reflection.site == ReflectionSite::none) return;
    RayState& s = trace.back();
    GridCell probe = cell_;
    SoundSpeedSample at_boundary = sample_at(ssp_, s.position, probe);
    if (refraction == HorizontalRefraction::dropped) drop_across_heading(at_boundary, s.slowness);
    bend_beam_at_reflection(s, reflection, {at_boundary.c_x, at_boundary.c_y, at_boundary.c_z});
  }

 private:
  const SoundSpeedField& ssp_;
  const BathymetrySurface& bty_;
  GridCell cell_;
  float source_c_;
  CellCache cache_;
  SeabedHint seabed_;
  // The point the hints were last walked to, and whether that walk kept the
  // sound-speed hint in a loaded uniform cell, which the cache then still
  // holds. The launch lookup walks to the source and loads no cache.
  Vec3 walked_;
  bool walked_uniform_ = false;
  FrameRotation rotation_;  // the cosine and sine of the ray's latest frame angle
};

}  // namespace velm
