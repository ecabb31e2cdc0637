#pragma once

// The four reference questions used to judge the engine's speed, and
// coarsened versions of them small enough for the test suite: free field,
// Lloyd's mirror, a flat fluid-bottom shelf and a 3-D wedge. Shared by the
// golden-output tests and the benchmarks so both ask exactly the same thing.

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "config/simulation_config.h"

namespace velm::reference_cases {

enum class Case { freefield, lloyd, shelf, wedge, munk, refracting_shelf, surface_duct };

// The isovelocity questions, whose answers the golden tests pin.
inline constexpr std::array<Case, 4> kAllCases = {Case::freefield, Case::lloyd, Case::shelf,
                                                  Case::wedge};
// Questions in refracting water, where beams bend between boundaries and
// reflections change their curvature: for timing beside the four above.
inline constexpr std::array<Case, 3> kRefractingCases = {Case::munk, Case::refracting_shelf,
                                                         Case::surface_duct};

inline const char* case_name(Case c) {
  switch (c) {
    case Case::freefield: return "freefield";
    case Case::lloyd: return "lloyd";
    case Case::shelf: return "shelf";
    case Case::wedge: return "wedge";
    case Case::munk: return "munk";
    case Case::refracting_shelf: return "refracting_shelf";
    case Case::surface_duct: return "surface_duct";
  }
  return "?";
}

// How much of a case to run. `full` is the question as posed (hundreds of
// thousands of rays, minutes per case). The reduced sizes run a subset of the
// full fan's rays, thinned along both fan axes but keeping the first two
// angles of each, so every beam keeps the full fan's width (set by the first
// gap) and every ray is one of the full run, with the same cost and the same
// contributions: `bench` keeps one ray in 64 (seconds per case), `golden`
// one in about 1300, for bit-identity tests.
enum class Size { golden, bench, full };

inline const char* size_name(Size s) {
  return s == Size::full ? "full" : s == Size::bench ? "bench" : "golden";
}

namespace detail {

// lo, lo + step, ..., through hi; every value of the cases is exact in float.
inline NumberList range(double lo, double hi, double step) {
  NumberList v;
  for (int i = 0; lo + i * step <= hi + 1e-9; ++i) v.push_back(static_cast<float>(lo + i * step));
  return v;
}

// Entries 0 and 1 of `v`, then every k-th from index k on.
inline NumberList thinned(const NumberList& v, std::size_t k) {
  NumberList t;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i < 2 || i % k == 0) t.push_back(v[i]);
  }
  return t;
}

// Array receivers at every (bearing, range, depth): bearings in multiples of
// 45 degrees from +y toward +x, written with exact sines so the points do not
// depend on a math library.
inline Receivers polar_array(int bearing_step_deg, const NumberList& ranges,
                             const NumberList& depths) {
  constexpr double kHalfSqrt2 = 0.70710678118654752440;
  const std::array<std::array<double, 2>, 8> sin_cos = {{{0.0, 1.0},
                                                         {kHalfSqrt2, kHalfSqrt2},
                                                         {1.0, 0.0},
                                                         {kHalfSqrt2, -kHalfSqrt2},
                                                         {0.0, -1.0},
                                                         {-kHalfSqrt2, -kHalfSqrt2},
                                                         {-1.0, 0.0},
                                                         {-kHalfSqrt2, kHalfSqrt2}}};
  Receivers r;
  r.config_type = "array";
  for (int b = 0; b < 360; b += bearing_step_deg) {
    const auto& sc = sin_cos[static_cast<std::size_t>(b / 45)];
    for (float range_m : ranges) {
      for (float depth : depths) {
        r.x_rcvr_m.push_back(static_cast<float>(range_m * sc[0]));
        r.y_rcvr_m.push_back(static_cast<float>(range_m * sc[1]));
        r.z_rcvr_m.push_back(depth);
      }
    }
  }
  return r;
}

// Isovelocity 1500 m/s over a wide horizontal square, `depth` deep.
inline SoundSpeed isovelocity(float depth) {
  SoundSpeed s;
  s.x_ssp_m = {-1e5f, 1e5f};
  s.y_ssp_m = {-1e5f, 1e5f};
  s.z_ssp_m = {0.0f, depth};
  s.c_m_s.assign(8, 1500.0f);
  return s;
}

inline Bathymetry flat(float depth, BottomBoundaryModel model) {
  Bathymetry b;
  b.x_bty_m = {-1e5f, 1e5f};
  b.y_bty_m = {-1e5f, 1e5f};
  b.z_bty_m.assign(4, depth);
  b.bottom_model = model;
  return b;
}

inline AcousticBottom sand() { return AcousticBottom{1700.0f, 1.5f, 0.5f}; }

// A depth-only profile c(z) at the nodes `depths`, over a wide square.
template <class Profile>
SoundSpeed layered(const NumberList& depths, Profile c) {
  SoundSpeed s;
  s.x_ssp_m = {-2e5f, 2e5f};
  s.y_ssp_m = {-2e5f, 2e5f};
  s.z_ssp_m = depths;
  for (int corner = 0; corner < 4; ++corner) {
    for (float z : depths) s.c_m_s.push_back(static_cast<float>(c(double{z})));
  }
  return s;
}

// A vertical plane of receivers along +y (bearing 0) and a fan of `azimuths`
// bearings `spacing_deg` apart about it, as a 2-D question is asked of a
// 3-D tracer.
inline void plane_question(SimulationConfig& config, double spacing_deg, double max_elev_deg,
                           int azimuths, const NumberList& ranges, const NumberList& depths) {
  config.source.launch_elev_deg = range(-max_elev_deg, max_elev_deg, spacing_deg);
  const double half = spacing_deg * (azimuths / 2);
  config.source.launch_azim_deg = range(-half, half, spacing_deg);
  Receivers r;
  r.config_type = "grid";
  r.x_rcvr_m = {0.0f};
  r.y_rcvr_m = ranges;
  r.z_rcvr_m = depths;
  config.receivers = r;
}

}  // namespace detail

// The configuration of case `c` at size `s`: rk2 steps (of 50 m unless the
// case says otherwise), rays stopped at the case's range or after a path of
// twice that range.
inline SimulationConfig reference_case(Case c, Size s) {
  using detail::range;
  SimulationConfig config;
  config.beam.step_m = 50.0f;
  config.beam.integration_method = IntegrationMethod::rk2;
  switch (c) {
    case Case::freefield:
    case Case::lloyd: {
      const bool lloyd = c == Case::lloyd;
      config.ssp = detail::isovelocity(5000.0f);
      config.bathymetry = detail::flat(5000.0f, RigidBottom{});
      config.source.position = {0.0f, 0.0f, lloyd ? 25.0f : 1000.0f};
      config.source.freq_hz = {100.0f};
      config.source.launch_elev_deg = range(-90.0, 90.0, 0.5);
      config.source.launch_azim_deg = range(0.0, 359.5, 0.5);
      config.receivers =
          lloyd ? detail::polar_array(90, range(0.0, 5000.0, 100.0), range(0.0, 200.0, 10.0))
                : detail::polar_array(45, range(0.0, 5000.0, 100.0),
                                      range(900.0, 1100.0, 50.0));
      config.beam.max_range_m = 5000.0f;
      break;
    }
    case Case::shelf:
      config.ssp = detail::isovelocity(100.0f);
      config.bathymetry = detail::flat(100.0f, detail::sand());
      config.source.position = {0.0f, 0.0f, 50.0f};
      config.source.freq_hz = {100.0f};
      config.source.launch_elev_deg = range(-80.0, 80.0, 0.125);
      config.source.launch_azim_deg = range(0.0, 359.5, 0.5);
      config.receivers =
          detail::polar_array(90, range(0.0, 10000.0, 50.0), range(0.0, 100.0, 5.0));
      config.beam.max_range_m = 10000.0f;
      break;
    case Case::wedge: {
      config.ssp = detail::isovelocity(2000.0f);
      // 200 m under the source, rising at 2.86 degrees (slope 0.05) towards
      // +x, to the shore at x = 4 km.
      Bathymetry b;
      b.x_bty_m = {-30000.0f, 4000.0f};
      b.y_bty_m = {-30000.0f, 30000.0f};
      b.z_bty_m = {1700.0f, 1700.0f, 0.0f, 0.0f};
      b.bottom_model = detail::sand();
      config.bathymetry = b;
      config.source.position = {0.0f, 0.0f, 100.0f};
      config.source.freq_hz = {25.0f};
      config.source.launch_elev_deg = range(-80.0, 80.0, 0.125);
      config.source.launch_azim_deg = range(-90.0, 90.0, 0.25);
      Receivers r;
      r.config_type = "array";
      r.y_rcvr_m = range(0.0, 25000.0, 25.0);
      r.x_rcvr_m.assign(r.y_rcvr_m.size(), 0.0f);
      r.z_rcvr_m.assign(r.y_rcvr_m.size(), 30.0f);
      config.receivers = r;
      config.beam.max_range_m = 25000.0f;
      break;
    }
    case Case::munk: {
      // The canonical deep-water sound channel, axis at 1300 m, 50 Hz to
      // 100 km, as the bundled example asks it.
      config.ssp = detail::layered(range(0.0, 5000.0, 250.0 / 3.0), [](double z) {
        const double eta = 2.0 * (z - 1300.0) / 1300.0;
        return 1500.0 * (1.0 + 0.00737 * (eta - 1.0 + std::exp(-eta)));
      });
      config.bathymetry = detail::flat(5000.0f, AcousticBottom{1600.0f, 1.8f, 0.8f});
      config.source.position = {0.0f, 0.0f, 1000.0f};
      config.source.freq_hz = {50.0f};
      detail::plane_question(config, 0.3, 20.1, 11, range(500.0, 100000.0, 500.0),
                             range(0.0, 5000.0, 50.0));
      config.beam.step_m = 250.0f;
      config.beam.max_range_m = 101000.0f;
      config.beam.paraxial_time = true;
      break;
    }
    case Case::refracting_shelf:
      // 100 m of water whose speed falls from 1520 to 1490 m/s, over a fluid
      // seabed, 250 Hz to 10 km: the normal-mode reference of the tests.
      config.ssp = detail::layered({0.0f, 50.0f, 100.0f, 150.0f},
                                   [](double z) { return 1520.0 - 0.3 * z; });
      config.bathymetry = detail::flat(100.0f, detail::sand());
      config.source.position = {0.0f, 0.0f, 50.0f};
      config.source.freq_hz = {250.0f};
      detail::plane_question(config, 0.05, 40.0, 11, range(0.0, 10000.0, 10.0),
                             range(0.0, 100.0, 2.0));
      config.beam.step_m = 10.0f;
      config.beam.max_range_m = 10010.0f;
      break;
    case Case::surface_duct:
      // Speed rising with depth everywhere (c = 1450 + 0.05 z), so every ray
      // turns back up: a duct against the surface, 150 Hz to 30 km in 500 m
      // of water over the sand seabed.
      config.ssp = detail::layered({0.0f, 250.0f, 500.0f, 750.0f},
                                   [](double z) { return 1450.0 + 0.05 * z; });
      config.bathymetry = detail::flat(500.0f, detail::sand());
      config.source.position = {0.0f, 0.0f, 25.0f};
      config.source.freq_hz = {150.0f};
      detail::plane_question(config, 0.1, 30.0, 11, range(0.0, 30000.0, 100.0),
                             range(0.0, 500.0, 5.0));
      config.beam.step_m = 20.0f;
      config.beam.max_range_m = 30000.0f;
      break;
  }
  // Thinning of the reduced sizes, elevations and azimuths.
  const std::size_t el = s == Size::full ? 1 : s == Size::bench ? 8 : 32;
  const std::size_t az = s == Size::full ? 1 : s == Size::bench ? 8 : 40;
  config.source.launch_elev_deg = detail::thinned(config.source.launch_elev_deg, el);
  config.source.launch_azim_deg = detail::thinned(config.source.launch_azim_deg, az);
  config.beam.max_steps =
      static_cast<std::uint64_t>(2.0f * config.beam.max_range_m / config.beam.step_m);
  return config;
}

}  // namespace velm::reference_cases
