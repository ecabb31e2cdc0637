#include "outputs/incoherent_intensity.h"

#include <cmath>

#include "core/allocation.h"
#include "core/constants.h"

namespace velm {

bool IncoherentIntensity::requested(const SimulationConfig& config) {
  return config.beam.tl_mode != TlMode::coherent;
}

IncoherentIntensity IncoherentIntensity::build(const SimulationConfig& config,
                                               const OutputShape& shape) {
  IncoherentIntensity out;
  out.intensity = named_array<float, 4>(
      "receiver intensity field",
      {shape.frequencies, shape.receivers[0], shape.receivers[1], shape.receivers[2]}, 0.0f);
  out.surface_image_pattern = config.beam.tl_mode == TlMode::semicoherent;
  out.source_depth_m = config.source.position[2];
  out.ray_weight.assign(shape.frequencies, 1.0f);
  out.beam_weight = config.beam.geometry == BeamGeometry::vertical_plane
                        ? kIncoherentPlaneBeamWeight
                        : kIncoherentBeamWeight;
  return out;
}

void IncoherentIntensity::check_fits(const OutputShape& shape) const {
  require_shape(intensity.shape(),
                {shape.frequencies, shape.receivers[0], shape.receivers[1], shape.receivers[2]},
                "incoherent intensity");
}

void IncoherentIntensity::begin_ray(const RayRecord& ray) {
  if (!surface_image_pattern) return;
  // Source and image at depths z_s and -z_s, opposite in sign: the far-field
  // pressure factor is 1 - e^{2 i k z_s sin(theta)}, of squared magnitude
  // 4 sin^2(k z_s sin(theta)); half of it, 2 sin^2, averages to 1 over
  // angle, so the pattern redistributes the energy of the direct ray without
  // adding the image's.
  const float vertical = source_depth_m * std::sin(ray.launch.elevation) / ray.source_c_m_s;
  for (std::size_t k = 0; k < ray_weight.size(); ++k) {
    const float s = std::sin(ray.angular_frequencies[k] * vertical);
    ray_weight[k] = 2.0f * (s * s);
  }
}

void IncoherentIntensity::add_segment(const SegmentRecord& segment,
                                      std::span<const Contribution> contributions) {
  const std::size_t n = contributions.size();
  const std::uint64_t stride = intensity.extent(1) * intensity.extent(2) * intensity.extent(3);
  for (std::size_t k = 0; k < ray_weight.size(); ++k) {
    const Complex32 r = segment.bottom_factor[k];
    const float weight = (beam_weight * ray_weight[k]) * (r.re * r.re + r.im * r.im);
    float* row = intensity.data() + k * stride;
    if (segment.absorbed_amplitude.empty()) {
      for (const Contribution& c : contributions) {
        row[c.receiver] += (c.amplitude * c.amplitude) * weight;
      }
    } else {
      // The amplitude the pressure takes, so the intensity decays at twice
      // its rate.
      const float* amplitude = segment.absorbed_amplitude.data() + k * n;
      for (std::size_t i = 0; i < n; ++i) {
        row[contributions[i].receiver] += (amplitude[i] * amplitude[i]) * weight;
      }
    }
  }
}

void IncoherentIntensity::merge(IncoherentIntensity&& right) {
  require_same_merge_shape(intensity.shape(), right.intensity.shape(), "intensity");
  for (std::uint64_t i = 0; i < intensity.size(); ++i) intensity.flat(i) += right.intensity.flat(i);
}

}  // namespace velm
