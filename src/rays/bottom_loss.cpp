#include "rays/bottom_loss.h"

#include "reflect/bottom_reflection.h"

namespace velm {

float bounce_amplitude(const BathymetrySurface& bty, const RayState& bounce) {
  // Any positive angular frequency gives the same |R| (a negative one its
  // conjugate).
  constexpr float kAnyOmega = 1.0f;
  return magnitude(bottom_reflection_coefficient(bty.bottom, bty.water_density_g_cm3,
                                                 bounce.boundary_c, bounce.incident_slowness,
                                                 bounce.boundary_normal, kAnyOmega));
}

}  // namespace velm
