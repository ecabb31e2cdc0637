#pragma once

#include "core/complex32.h"
#include "core/vec3.h"
#include "reflect/bottom_model.h"

namespace velm {

// Plane-wave reflection coefficient of the seabed for one bounce, for the
// phase convention e^{i(omega T - phi)} (Rayleigh fluid-fluid coefficient for
// an Acoustic seabed, fluid-solid coefficient for an Elastic one, losses as
// complex wave speeds). `water_density_g_cm3` and the model's density enter
// only as a ratio; `c` (m/s) is the water sound speed at the bounce,
// `incident_slowness` (s/m) the ray's slowness before it (rescaled to 1/c;
// any frame), `normal` the seabed normal pointing into the seabed (any
// length), `omega` the angular frequency (rad/s); R depends on the sign of
// omega, not its size. Rigid seabeds, omega = 0, a zero normal and vanishing
// denominators give 1; a negative omega gives the conjugate of the positive
// one; |R| below kReflectionTinyMagnitude gives exactly 0.
Complex32 bottom_reflection_coefficient(const BottomModel& bottom, float water_density_g_cm3,
                                        float c, const Vec3& incident_slowness,
                                        const Vec3& normal, float omega);

}  // namespace velm
