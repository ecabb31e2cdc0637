#include "outputs/arrivals.h"

#include <cmath>
#include <string>

#include "core/fatal_error.h"

namespace velm {

Arrivals Arrivals::build(const SimulationConfig& config, const OutputShape& shape) {
  Arrivals out;
  out.lists = make_arrival_lists(shape.receiver_count(), shape.frequencies,
                                 config.beam.max_arrivals,
                                 arrival_delay_tolerance(config.source.freq_hz));
  return out;
}

Arrivals Arrivals::build_census(const SimulationConfig& config, const OutputShape& shape) {
  Arrivals out = build(config, shape);
  out.lists.sums_only = true;
  return out;
}

void Arrivals::check_fits(const OutputShape& shape) const {
  if (lists.receivers != shape.receiver_count() || lists.frequencies != shape.frequencies) {
    fatal("index out of range: arrival lists of " + std::to_string(lists.receivers) +
          " receivers and " + std::to_string(lists.frequencies) +
          " frequencies do not fit receivers and frequencies (" +
          std::to_string(shape.receiver_count()) + ", " + std::to_string(shape.frequencies) + ")");
  }
}

void Arrivals::begin_ray(const RayRecord& ray) {
  // Launch direction: azimuth from +y toward +x, elevation positive down.
  const float ce = std::cos(ray.launch.elevation);
  launch_index = ray.launch.index;
  launch_direction = {ce * std::sin(ray.launch.azimuth), ce * std::cos(ray.launch.azimuth),
                      std::sin(ray.launch.elevation)};
}

void Arrivals::add_segment(const SegmentRecord& segment,
                           std::span<const Contribution> contributions) {
  const std::size_t n = contributions.size();
  const std::size_t frequencies = segment.ray->angular_frequencies.size();
  const Vec3 direction{segment.direction[0] / segment.length_m,
                       segment.direction[1] / segment.length_m,
                       segment.direction[2] / segment.length_m};
  amplitude.resize(frequencies);
  ArrivalContribution entry;
  entry.launch_index = launch_index;
  entry.launch_direction = launch_direction;
  entry.arrival_direction = direction;
  entry.surface_bounces = segment.surface_hits;
  entry.bottom_bounces = segment.bottom_hits;
  entry.amplitude = amplitude;
  for (std::size_t i = 0; i < n; ++i) {
    // The record is frequency-major; a list entry wants one contribution's
    // frequencies side by side.
    for (std::size_t k = 0; k < frequencies; ++k) amplitude[k] = segment.terms[k * n + i];
    entry.receiver = contributions[i].receiver;
    entry.delay_s = contributions[i].delay_s;
    add_contribution(lists, entry);
  }
}

void Arrivals::merge(Arrivals&& right) { merge_arrival_lists(lists, std::move(right.lists)); }

}  // namespace velm
