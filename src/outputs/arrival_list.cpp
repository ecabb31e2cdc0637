#include "outputs/arrival_list.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <tuple>
#include <utility>

#include "core/constants.h"
#include "core/fatal_error.h"

namespace velm {

namespace {

// Bins held per receiver while accumulating, per arrival kept at the end: a
// family straddling a bin edge fills two bins until the lists are finished,
// and the slack keeps weak fragments from pushing out strong arrivals.
constexpr std::uint64_t kBinsPerArrival = 2;

// Bin indices beyond this (a zero tolerance, absurd delays) share one bin,
// so the float-to-integer conversion stays defined.
constexpr float kMaxBinIndex = 4.0e18f;

std::int64_t bin_of(float delay_s, float tolerance_s) {
  const float q = std::floor(delay_s / tolerance_s);
  if (!(q < kMaxBinIndex)) return static_cast<std::int64_t>(kMaxBinIndex);
  if (!(q > -kMaxBinIndex)) return -static_cast<std::int64_t>(kMaxBinIndex);
  return static_cast<std::int64_t>(q);
}

auto family_and_bin(const ArrivalBin& b) {
  return std::tie(b.surface_bounces, b.bottom_bounces, b.bin);
}

// The order in which bins give way when a list is full: the weaker first,
// and among equal strengths the later bin, then the one with more bounces.
// A total order on the values alone, so the choice does not depend on where
// a bin sits in its block.
bool gives_way_before(const ArrivalBin& a, const ArrivalBin& b) {
  if (a.strength != b.strength) return a.strength < b.strength;
  return std::tie(b.bin, b.surface_bounces, b.bottom_bounces) <
         std::tie(a.bin, a.surface_bounces, a.bottom_bounces);
}

void absorb_sums(ArrivalBin& into, const ArrivalBin& from) {
  into.strength = into.strength + from.strength;
  into.weighted_delay = into.weighted_delay + from.weighted_delay;
  for (int i = 0; i < 3; ++i) {
    into.launch_sum[i] = into.launch_sum[i] + from.launch_sum[i];
    into.arrival_sum[i] = into.arrival_sum[i] + from.arrival_sum[i];
  }
  // Equal magnitudes keep `into`, which holds the lower launch indices.
  if (from.strongest_magnitude > into.strongest_magnitude) {
    into.strongest_magnitude = from.strongest_magnitude;
    into.strongest_launch_index = from.strongest_launch_index;
  }
}

ArrivalBlock& block_for(ArrivalLists& lists, std::uint64_t receiver) {
  std::uint64_t& index = lists.block_of_receiver[receiver];
  if (index == kNoArrivalBlock) {
    index = lists.blocks.size();
    lists.blocks.push_back({receiver, {}, {}});
  }
  return lists.blocks[index];
}

// Puts one bin (its sums and its amplitudes) into receiver's list: joined to
// the bin of the same family and delay bin, else stored, the weakest of a full
// list giving way.
void absorb_bin(ArrivalLists& lists, std::uint64_t receiver, const ArrivalBin& bin,
                const Complex32* amplitude) {
  ArrivalBlock& block = block_for(lists, receiver);
  const std::uint64_t f = lists.frequencies;
  std::vector<ArrivalBin>& bins = block.bins;
  for (std::uint64_t i = 0; i < bins.size(); ++i) {
    if (family_and_bin(bins[i]) == family_and_bin(bin)) {
      absorb_sums(bins[i], bin);
      Complex32* into = block.amplitudes.data() + i * f;
      for (std::uint64_t k = 0; k < f; ++k) into[k] += amplitude[k];
      return;
    }
  }
  if (bins.size() < lists.capacity) {
    bins.push_back(bin);
    block.amplitudes.insert(block.amplitudes.end(), amplitude, amplitude + f);
    return;
  }
  std::uint64_t weakest = 0;
  for (std::uint64_t i = 1; i < bins.size(); ++i) {
    if (gives_way_before(bins[i], bins[weakest])) weakest = i;
  }
  if (gives_way_before(bin, bins[weakest])) return;
  bins[weakest] = bin;
  std::copy(amplitude, amplitude + f, block.amplitudes.begin() + weakest * f);
}

float mean_magnitude(std::span<const Complex32> amplitude) {
  float sum = 0.0f;
  for (const Complex32& a : amplitude) sum = sum + magnitude(a);
  return sum / static_cast<float>(amplitude.size());
}

// Elevation (positive down) and azimuth (from +y toward +x) of a direction;
// both 0 for the zero vector.
std::pair<float, float> elevation_azimuth(const Vec3& v) {
  return {std::atan2(v[2], std::hypot(v[0], v[1])), std::atan2(v[0], v[1])};
}

Arrival to_arrival(const ArrivalBin& b) {
  Arrival a;
  a.delay_s = b.weighted_delay / b.strength;
  std::tie(a.launch_elevation, a.launch_azimuth) = elevation_azimuth(b.launch_sum);
  std::tie(a.arrival_elevation, a.arrival_azimuth) = elevation_azimuth(b.arrival_sum);
  a.surface_bounces = b.surface_bounces;
  a.bottom_bounces = b.bottom_bounces;
  a.launch_index = b.strongest_launch_index;
  a.strength = b.strength;
  return a;
}

}  // namespace

float arrival_delay_tolerance(const std::vector<float>& freq_hz) {
  float highest = 0.0f;
  for (float f : freq_hz) highest = std::max(highest, std::fabs(f));
  if (highest == 0.0f) return std::numeric_limits<float>::infinity();
  return kArrivalToleranceCycles / highest;
}

ArrivalLists make_arrival_lists(std::uint64_t receivers, std::uint64_t frequencies,
                                std::uint64_t max_arrivals, float tolerance_s) {
  if (frequencies == 0) fatal("arrival lists need at least one frequency");
  if (max_arrivals == 0) fatal("arrival lists need room for at least one arrival");
  ArrivalLists lists;
  lists.receivers = receivers;
  lists.frequencies = frequencies;
  lists.max_arrivals = max_arrivals;
  lists.capacity = max_arrivals > std::numeric_limits<std::uint64_t>::max() / kBinsPerArrival
                       ? std::numeric_limits<std::uint64_t>::max()
                       : max_arrivals * kBinsPerArrival;
  lists.tolerance_s = tolerance_s;
  lists.block_of_receiver.assign(receivers, kNoArrivalBlock);
  return lists;
}

void add_contribution(ArrivalLists& lists, const ArrivalContribution& c) {
  if (c.receiver >= lists.receivers) {
    fatal("index out of range: receiver " + std::to_string(c.receiver) + " of " +
          std::to_string(lists.receivers) + " in an arrival list");
  }
  if (c.amplitude.size() != lists.frequencies) {
    fatal("arrival contribution with " + std::to_string(c.amplitude.size()) +
          " amplitudes for lists of " + std::to_string(lists.frequencies) + " frequencies");
  }
  const float m = mean_magnitude(c.amplitude);
  if (!(m > 0.0f) || !std::isfinite(m) || !std::isfinite(c.delay_s)) return;
  ArrivalBin bin;
  bin.bin = bin_of(c.delay_s, lists.tolerance_s);
  bin.surface_bounces = c.surface_bounces;
  bin.bottom_bounces = c.bottom_bounces;
  bin.strength = m;
  bin.weighted_delay = m * c.delay_s;
  for (int i = 0; i < 3; ++i) {
    bin.launch_sum[i] = m * c.launch_direction[i];
    bin.arrival_sum[i] = m * c.arrival_direction[i];
  }
  bin.strongest_launch_index = c.launch_index;
  bin.strongest_magnitude = m;
  absorb_bin(lists, c.receiver, bin, c.amplitude.data());
}

void merge_arrival_lists(ArrivalLists& left, ArrivalLists&& right) {
  if (left.receivers != right.receivers || left.frequencies != right.frequencies ||
      left.max_arrivals != right.max_arrivals || left.capacity != right.capacity ||
      !(left.tolerance_s == right.tolerance_s)) {
    fatal("merge of arrival lists of different receivers, frequencies or limits");
  }
  const std::uint64_t f = left.frequencies;
  for (ArrivalBlock& block : right.blocks) {
    if (left.block_of_receiver[block.receiver] == kNoArrivalBlock) {
      // An unreached receiver on the left takes right's bins as they are:
      // the same as adding them one by one to an empty list.
      left.block_of_receiver[block.receiver] = left.blocks.size();
      left.blocks.push_back(std::move(block));
      continue;
    }
    for (std::uint64_t i = 0; i < block.bins.size(); ++i) {
      absorb_bin(left, block.receiver, block.bins[i], block.amplitudes.data() + i * f);
    }
  }
  right = ArrivalLists{};
}

ArrivalTable finish_arrival_lists(const ArrivalLists& lists) {
  const std::uint64_t f = lists.frequencies;
  ArrivalTable table;
  table.frequencies = f;
  table.tolerance_s = lists.tolerance_s;
  table.offset.reserve(lists.receivers + 1);
  table.offset.push_back(0);
  std::vector<Complex32> by_arrival;  // arrival-major until the count is known

  std::vector<std::uint64_t> order;
  std::vector<ArrivalBin> joined;
  std::vector<Complex32> joined_amplitude;
  std::vector<std::uint64_t> rank;
  for (std::uint64_t r = 0; r < lists.receivers; ++r) {
    const std::uint64_t index = lists.block_of_receiver[r];
    if (index != kNoArrivalBlock) {
      const ArrivalBin* bins = lists.blocks[index].bins.data();
      const Complex32* amplitudes = lists.blocks[index].amplitudes.data();
      order.resize(lists.blocks[index].bins.size());
      std::iota(order.begin(), order.end(), std::uint64_t{0});
      std::sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
        return family_and_bin(bins[a]) < family_and_bin(bins[b]);
      });
      // Single linkage along each family's bins: a gap between neighbouring
      // bin means wider than the tolerance separates two arrivals.
      joined.clear();
      joined_amplitude.clear();
      float last_mean = 0.0f;
      for (std::size_t n = 0; n < order.size(); ++n) {
        const ArrivalBin& b = bins[order[n]];
        const float mean = b.weighted_delay / b.strength;
        const bool same_arrival = !joined.empty() &&
                                  joined.back().surface_bounces == b.surface_bounces &&
                                  joined.back().bottom_bounces == b.bottom_bounces &&
                                  std::fabs(mean - last_mean) <= lists.tolerance_s;
        const Complex32* a = amplitudes + order[n] * f;
        if (same_arrival) {
          absorb_sums(joined.back(), b);
          Complex32* into = joined_amplitude.data() + (joined.size() - 1) * f;
          for (std::uint64_t k = 0; k < f; ++k) into[k] += a[k];
        } else {
          joined.push_back(b);
          joined_amplitude.insert(joined_amplitude.end(), a, a + f);
        }
        last_mean = mean;
      }
      // The strongest max_arrivals, then in order of delay.
      std::vector<Arrival> arrivals(joined.size());
      for (std::size_t n = 0; n < joined.size(); ++n) arrivals[n] = to_arrival(joined[n]);
      rank.resize(joined.size());
      std::iota(rank.begin(), rank.end(), std::uint64_t{0});
      auto earlier = [&](std::uint64_t a, std::uint64_t b) {
        const Arrival& x = arrivals[a];
        const Arrival& y = arrivals[b];
        return std::tie(x.delay_s, x.surface_bounces, x.bottom_bounces) <
               std::tie(y.delay_s, y.surface_bounces, y.bottom_bounces);
      };
      std::sort(rank.begin(), rank.end(), [&](std::uint64_t a, std::uint64_t b) {
        if (arrivals[a].strength != arrivals[b].strength) {
          return arrivals[a].strength > arrivals[b].strength;
        }
        return earlier(a, b);
      });
      if (rank.size() > lists.max_arrivals) rank.resize(lists.max_arrivals);
      std::sort(rank.begin(), rank.end(), earlier);
      for (std::uint64_t n : rank) {
        table.arrivals.push_back(arrivals[n]);
        const Complex32* a = joined_amplitude.data() + n * f;
        by_arrival.insert(by_arrival.end(), a, a + f);
      }
    }
    table.offset.push_back(table.arrivals.size());
  }
  const std::uint64_t count = table.arrivals.size();
  table.amplitude.resize(count * f);
  for (std::uint64_t i = 0; i < count; ++i) {
    for (std::uint64_t k = 0; k < f; ++k) table.amplitude[k * count + i] = by_arrival[i * f + k];
  }
  return table;
}

std::ostream& operator<<(std::ostream& os, const Arrival& a) {
  return os << "{delay " << a.delay_s << " s, bounces " << a.surface_bounces << " surface "
            << a.bottom_bounces << " bottom, launch (" << a.launch_elevation << ", "
            << a.launch_azimuth << ") arrival (" << a.arrival_elevation << ", "
            << a.arrival_azimuth << ") rad, ray " << a.launch_index << ", strength "
            << a.strength << '}';
}

}  // namespace velm
