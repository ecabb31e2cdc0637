#pragma once

// Small environments for the tracer tests: laterally uniform or gridded sound
// speed, flat or planar seabeds, and a configuration around them.

#include <cmath>
#include <functional>

#include "bty/bathymetry_surface.h"
#include "config/simulation_config.h"
#include "ssp/sound_speed_field.h"

namespace velm::testing_env {

// Nodes lo, lo + step, ..., up to hi.
inline NumberList axis(float lo, float hi, float step) {
  NumberList g;
  for (int i = 0; lo + static_cast<float>(i) * step <= hi; ++i)
    g.push_back(lo + static_cast<float>(i) * step);
  return g;
}

// Sound speed c(x, y, z) sampled on the given axes, z fastest.
inline SoundSpeed sampled_ssp(const NumberList& xs, const NumberList& ys, const NumberList& zs,
                              const std::function<float(float, float, float)>& c) {
  SoundSpeed s;
  s.x_ssp_m = xs;
  s.y_ssp_m = ys;
  s.z_ssp_m = zs;
  for (float x : xs)
    for (float y : ys)
      for (float z : zs) s.c_m_s.push_back(c(x, y, z));
  return s;
}

// A depth-only profile on a wide horizontal square: two nodes per horizontal
// axis, so nothing but the depth nodes limits a step.
inline SoundSpeed depth_profile(const NumberList& zs, const std::function<float(float)>& c) {
  return sampled_ssp({-1e5f, 1e5f}, {-1e5f, 1e5f}, zs, [&](float, float, float z) { return c(z); });
}

// Uniform 1500 m/s water over x < 600 m down to 600 m, graded beyond. The
// derivatives are differenced twice over the nodes, so the cells with no
// gradient or curvature at any corner are those at least two nodes inside
// the uniform block: x <= -300 m and z <= 300 m. Rays from there cross into
// graded cells and back, and meet the surface and the seabed on either side.
inline SoundSpeed patchy_ssp() {
  return sampled_ssp(
      axis(-3000.0f, 3000.0f, 300.0f), {-4000.0f, -1000.0f, 0.0f, 1000.0f, 4000.0f},
      axis(0.0f, 1200.0f, 100.0f), [](float x, float y, float z) {
        if (x < 600.0f && z < 600.0f) return 1500.0f;
        const float d = (z - 600.0f) * 0.001f;
        return 1500.0f + 0.02f * (z - 500.0f) + 15.0f * d * d + 0.003f * (x - 300.0f) -
               0.001f * y;
      });
}

// Seabed D = depth0 + slope_x x + slope_y y on the given node lines.
inline Bathymetry plane_seabed(const NumberList& xs, const NumberList& ys, float depth0,
                               float slope_x = 0.0f, float slope_y = 0.0f) {
  Bathymetry b;
  b.x_bty_m = xs;
  b.y_bty_m = ys;
  for (float x : xs)
    for (float y : ys) b.z_bty_m.push_back(depth0 + slope_x * x + slope_y * y);
  return b;
}

inline Bathymetry flat_seabed(float depth) {
  return plane_seabed({-1e5f, 1e5f}, {-1e5f, 1e5f}, depth);
}

inline SimulationConfig make_config(SoundSpeed ssp, Bathymetry bty, std::array<float, 3> source,
                                    float step_m, std::uint64_t max_steps, float max_range_m,
                                    IntegrationMethod method) {
  SimulationConfig cfg;
  cfg.ssp = std::move(ssp);
  cfg.bathymetry = std::move(bty);
  cfg.source.position = source;
  cfg.beam.step_m = step_m;
  cfg.beam.max_steps = max_steps;
  cfg.beam.max_range_m = max_range_m;
  cfg.beam.integration_method = method;
  return cfg;
}

// A configuration with the field and surface built from it.
struct Environment {
  SimulationConfig config;
  SoundSpeedField ssp;
  BathymetrySurface bty;

  explicit Environment(SimulationConfig cfg)
      : config(std::move(cfg)),
        ssp(build_sound_speed_field(config.ssp)),
        bty(build_bathymetry_surface(config.bathymetry)) {}
};

inline const char* method_name(IntegrationMethod m) {
  return m == IntegrationMethod::euler ? "euler" : "rk2";
}

}  // namespace velm::testing_env
