#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Configuration records of one run, filled by parse_config from the JSON text
// and checked by validate_config. Lengths in metres (z positive down), speeds
// in m/s, densities in g/cm^3, attenuations in dB per wavelength, angles in
// degrees and frequencies in hertz, all as 32-bit floats.
namespace velm {

using NumberList = std::vector<float>;

// Volume absorption of the water: none, Thorp's frequency-only formula, or
// Francois and Garrison's, which needs the four water properties.
enum class AbsorptionModel { none, thorp, francois_garrison };

struct Absorption {
  AbsorptionModel model = AbsorptionModel::none;
  std::optional<float> temperature_c;
  std::optional<float> salinity_ppt;
  std::optional<float> ph;
  std::optional<float> depth_m;
};

struct SoundSpeed {
  NumberList x_ssp_m;
  NumberList y_ssp_m;
  NumberList z_ssp_m;
  // Speed at every node of the (x, y, z) grid, row-major with z fastest.
  NumberList c_m_s;
  Absorption absorption;
};

struct RigidBottom {};

struct AcousticBottom {
  float compressional_speed_m_s = 0.0f;
  float density_g_cm3 = 0.0f;
  std::optional<float> compressional_attenuation_db_per_wavelength;
};

struct ElasticBottom {
  float compressional_speed_m_s = 0.0f;
  float shear_speed_m_s = 0.0f;
  float density_g_cm3 = 0.0f;
  std::optional<float> compressional_attenuation_db_per_wavelength;
  std::optional<float> shear_attenuation_db_per_wavelength;
};

// Reflection model of the seabed, chosen in JSON by the "model" tag.
using BottomBoundaryModel = std::variant<RigidBottom, AcousticBottom, ElasticBottom>;

struct Bathymetry {
  NumberList x_bty_m;
  NumberList y_bty_m;
  // Seabed depth at every node of the (x, y) grid, row-major with y fastest.
  NumberList z_bty_m;
  std::optional<float> water_density_g_cm3;
  BottomBoundaryModel bottom_model = RigidBottom{};
};

// Source directivity: level (dB) at every (azimuth, elevation) node,
// azimuth-major with elevation fastest; without azimuths one level per
// elevation. A level of -infinity (null in JSON) is silence.
struct BeamPattern {
  NumberList elevation_deg;  // positive downward
  NumberList level_db;
  NumberList azimuth_deg;  // from +y toward +x; empty: the same in every azimuth
};

struct Source {
  std::array<float, 3> position{};  // x, y, z
  NumberList freq_hz;
  NumberList launch_elev_deg;  // positive downward
  NumberList launch_azim_deg;  // from +y toward +x
  std::optional<BeamPattern> beam_pattern;
};

struct Receivers {
  std::string config_type;  // "grid" or "array" once validated
  NumberList x_rcvr_m;
  NumberList y_rcvr_m;
  NumberList z_rcvr_m;
};

enum class IntegrationMethod { euler, rk2 };

// How the launch fan spans space. full_3d: beams of a 2-D fan of azimuths and
// elevations, each a Gaussian across both launch directions. vertical_plane:
// every azimuth is a vertical slice along its bearing, its rays kept in their
// plane (rays/horizontal_refraction.h) and its beams, Gaussians in elevation,
// integrated in closed form over the azimuthal continuum around it: the 3-D
// field of an axially symmetric environment, for receivers in the slices'
// planes, at the cost of one fan of elevations per bearing
// (beam/beam_influence.h).
enum class BeamGeometry { full_3d, vertical_plane };

// Transmission-loss mode: the coherent field only, or also the incoherent
// intensity, plain or with the source's surface-image pattern.
enum class TlMode { coherent, incoherent, semicoherent };

struct BeamSettings {
  float step_m = 0.0f;
  std::uint64_t max_steps = 0;
  float max_range_m = 0.0f;
  bool store_ray_paths = false;
  bool show_progress = false;
  bool atomic_progress_counter = false;
  IntegrationMethod integration_method = IntegrationMethod::euler;
  std::uint64_t max_arrivals = 0;  // arrivals listed per receiver; 0: no arrival lists
  TlMode tl_mode = TlMode::coherent;
  // Travel time beside a beam's axis from the wave-front curvature, with a
  // window that keeps the Gaussian's weight (beam/paraxial_time.h).
  bool paraxial_time = false;
  BeamGeometry geometry = BeamGeometry::full_3d;
};

struct SimulationConfig {
  SoundSpeed ssp;
  Bathymetry bathymetry;
  Source source;
  Receivers receivers;
  BeamSettings beam;
};

}  // namespace velm
