#include "rays/ray_cursor.h"

namespace velm {

RayCursor::RayCursor(const SoundSpeedField& ssp, const BathymetrySurface& bty, const Vec3& source,
                     float step_m)
    : ssp_(ssp),
      bty_(bty),
      cell_(locate_cell(ssp, source)),
      source_c_(sound_speed_at(ssp, source, cell_)),
      seabed_{locate_bty_cell(bty, source[0], source[1])},
      walked_(source) {
  cache_.reach_m = step_m;
  seabed_.reach_m = step_m;
}

}  // namespace velm
