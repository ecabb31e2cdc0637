/*
 * Builds per-receiver arrival lists from beam contributions and finishes them into a flat table.
 * add_contribution turns each contribution into a one-contribution bin keyed by bounce counts and
 * floor(delay / tolerance). absorb_bin then either sums that bin into the receiver's bin of the
 * same key or inserts it in key order, keeping amplitudes bin-major beside the bins.
 * merge_arrival_lists folds another list in through the same path. select_strongest_arrivals and
 * finish_arrival_lists both join neighbouring bins with join_bins and rank them with
 * strongest_by_delay, so the keys one selects are the bins the other keeps.
 */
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

// Bin indices beyond this (a zero tolerance, absurd delays) share one bin,
// so the float-to-integer conversion stays defined.
constexpr float kMaxBinIndex = 4.0e18f;

// Floors delay/tolerance: 0.0123 s with a 0.001 s tolerance gives floor(12.3) = 12. The negated
// comparisons also send a NaN quotient (zero delay over zero tolerance) to the top bin.
std::int64_t bin_of(float delay_s, float tolerance_s) {
  const float q = std::floor(delay_s / tolerance_s);
  if (!(q < kMaxBinIndex)) return static_cast<std::int64_t>(kMaxBinIndex);
  if (!(q > -kMaxBinIndex)) return -static_cast<std::int64_t>(kMaxBinIndex);
  return static_cast<std::int64_t>(q);
}

// Field order matches ArrivalKey's defaulted comparison: family first, then delay bin.
ArrivalKey key_of(const ArrivalBin& b) { return {b.surface_bounces, b.bottom_bounces, b.bin}; }

// All sums are linear in the magnitudes, so joining two bins this way gives the totals of adding
// their contributions to one bin, up to float rounding.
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

// Blocks are appended in order of first contact, not receiver index; block_of_receiver is the only
// way back from receiver to block.
ArrivalBlock& block_for(ArrivalLists& lists, std::uint64_t receiver) {
  std::uint64_t& index = lists.block_of_receiver[receiver];
  if (index == kNoArrivalBlock) {
    index = lists.blocks.size();
    lists.blocks.push_back({receiver, {}, {}});
  }
  return lists.blocks[index];
}

// Puts one bin (its sums and, unless the lists keep sums only, its
// amplitudes) into receiver's list: joined to the bin of the same key, else
// stored in key order.
void absorb_bin(ArrivalLists& lists, std::uint64_t receiver, const ArrivalBin& bin,
                const Complex32* amplitude) {
  ArrivalBlock& block = block_for(lists, receiver);
  // Sums-only lists keep no amplitudes per bin, so with f = 0 the add loop and the insert below
  // touch no elements.
  const std::uint64_t f = lists.sums_only ? 0 : lists.frequencies;
  std::vector<ArrivalBin>& bins = block.bins;
  const ArrivalKey key = key_of(bin);
  // First bin not below key; bins stay sorted because new bins are inserted only at this place.
  const auto place = std::lower_bound(bins.begin(), bins.end(), key,
                                      [](const ArrivalBin& b, const ArrivalKey& k) {
                                        return key_of(b) < k;
                                      });
  const auto i = static_cast<std::uint64_t>(place - bins.begin());
  if (place != bins.end() && key_of(*place) == key) {
    absorb_sums(*place, bin);
    // Bin i's amplitudes start at i*f: with 3 frequencies, bin 2 owns amplitudes[6..9).
    Complex32* into = block.amplitudes.data() + i * f;
    for (std::uint64_t k = 0; k < f; ++k) into[k] += amplitude[k];
    return;
  }
  // Inserting f amplitudes at i*f keeps the amplitude vector aligned with bins, shifting every
  // later bin's amplitudes by f.
  bins.insert(place, bin);
  block.amplitudes.insert(block.amplitudes.begin() + static_cast<std::ptrdiff_t>(i * f),
                          amplitude, amplitude + f);
}

// Whether the lists keep `key` at `receiver`.
bool kept(const ArrivalLists& lists, std::uint64_t receiver, const ArrivalKey& key) {
  // A null selection keeps every key; otherwise the receiver's selected keys are the sorted range
  // offset[r]..offset[r+1], searched by bisection.
  if (lists.selection == nullptr) return true;
  const ArrivalSelection& s = *lists.selection;
  const auto first = s.keys.begin() + static_cast<std::ptrdiff_t>(s.offset[receiver]);
  const auto last = s.keys.begin() + static_cast<std::ptrdiff_t>(s.offset[receiver + 1]);
  return std::binary_search(first, last, key);
}

// add_contribution checks for one amplitude per frequency, and there is at least one frequency, so
// the division is never by zero.
float mean_magnitude(std::span<const Complex32> amplitude) {
  float sum = 0.0f;
  for (const Complex32& a : amplitude) sum = sum + magnitude(a);
  return sum / static_cast<float>(amplitude.size());
}

// Elevation (positive down) and azimuth (from +y toward +x) of a direction;
// both 0 for the zero vector.
std::pair<float, float> elevation_azimuth(const Vec3& v) {
  // atan2 uses only ratios, so the magnitude-weighted sums need no normalising; a positive z
  // (down) gives a positive elevation.
  return {std::atan2(v[2], std::hypot(v[0], v[1])), std::atan2(v[0], v[1])};
}

Arrival to_arrival(const ArrivalBin& b) {
  Arrival a;
  // Every stored bin has strength > 0 because non-positive magnitudes are dropped. Example: m = 1
  // at 0.010 s and m = 3 at 0.014 s give (0.010 + 0.042) / 4 = 0.013 s.
  a.delay_s = b.weighted_delay / b.strength;
  std::tie(a.launch_elevation, a.launch_azimuth) = elevation_azimuth(b.launch_sum);
  std::tie(a.arrival_elevation, a.arrival_azimuth) = elevation_azimuth(b.arrival_sum);
  a.surface_bounces = b.surface_bounces;
  a.bottom_bounces = b.bottom_bounces;
  a.launch_index = b.strongest_launch_index;
  a.strength = b.strength;
  return a;
}


// One arrival of a receiver: the sums of its bins, which are the block's
// bins [first, end).
struct JoinedBins {
  ArrivalBin sums;
  std::uint64_t first = 0;
  std::uint64_t end = 0;
};

// Single linkage along each family's bins (in key order): a gap between
// neighbouring bin means wider than the tolerance separates two arrivals.
std::vector<JoinedBins> join_bins(const std::vector<ArrivalBin>& bins, float tolerance_s) {
  std::vector<JoinedBins> joined;
  float last_mean = 0.0f;
  // Bins come in key order, so each family's bins are contiguous and rising in delay. A bin joins
  // the previous group when the family matches and its mean lies within tolerance of the previous
  // bin's mean, a chain rather than a distance from the first bin. With a 1 ms tolerance, means of
  // 10.2, 11.0 and 11.9 ms form one arrival although the ends differ by 1.7 ms.
  for (std::uint64_t n = 0; n < bins.size(); ++n) {
    const ArrivalBin& b = bins[n];
    const float mean = b.weighted_delay / b.strength;
    const bool same_arrival = !joined.empty() &&
                              joined.back().sums.surface_bounces == b.surface_bounces &&
                              joined.back().sums.bottom_bounces == b.bottom_bounces &&
                              std::fabs(mean - last_mean) <= tolerance_s;
    if (same_arrival) {
      absorb_sums(joined.back().sums, b);
      // The group covers bins [first, end), so extending end takes in bin n.
      joined.back().end = n + 1;
    } else {
      joined.push_back({b, n, n + 1});
    }
    last_mean = mean;
  }
  return joined;
}

// Indices of the `limit` strongest arrivals (ties: earlier delay, then fewer
// surface, then fewer bottom bounces), in order of delay.
std::vector<std::uint64_t> strongest_by_delay(const std::vector<Arrival>& arrivals,
                                              std::uint64_t limit) {
  std::vector<std::uint64_t> rank(arrivals.size());
  std::iota(rank.begin(), rank.end(), std::uint64_t{0});
  auto earlier = [&](std::uint64_t a, std::uint64_t b) {
    const Arrival& x = arrivals[a];
    const Arrival& y = arrivals[b];
    return std::tie(x.delay_s, x.surface_bounces, x.bottom_bounces) <
           std::tie(y.delay_s, y.surface_bounces, y.bottom_bounces);
  };
  // Strength descending with the delay-and-bounce order as tie break. The first limit entries are
  // kept, then re-sorted by that order for output.
  std::sort(rank.begin(), rank.end(), [&](std::uint64_t a, std::uint64_t b) {
    if (arrivals[a].strength != arrivals[b].strength) {
      return arrivals[a].strength > arrivals[b].strength;
    }
    return earlier(a, b);
  });
  if (rank.size() > limit) rank.resize(limit);
  std::sort(rank.begin(), rank.end(), earlier);
  return rank;
}

std::vector<Arrival> to_arrivals(const std::vector<JoinedBins>& joined) {
  std::vector<Arrival> arrivals;
  arrivals.reserve(joined.size());
  for (const JoinedBins& j : joined) arrivals.push_back(to_arrival(j.sums));
  return arrivals;
}

}  // namespace

float arrival_delay_tolerance(const std::vector<float>& freq_hz) {
  float highest = 0.0f;
  for (float f : freq_hz) highest = std::max(highest, std::fabs(f));
  // With every frequency zero the tolerance is infinite, and any finite delay divided by it floors
  // to bin 0, so each family becomes one arrival. Otherwise, for example, a highest frequency of
  // 500 Hz gives kArrivalToleranceCycles × 2 ms.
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
  lists.tolerance_s = tolerance_s;
  // Every receiver starts unreached; blocks are created only as contributions reach them.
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
  // A NaN mean fails m > 0, so the first test drops zero, negative and NaN magnitudes alike.
  if (!(m > 0.0f) || !std::isfinite(m) || !std::isfinite(c.delay_s)) return;
  const ArrivalKey key{c.surface_bounces, c.bottom_bounces, bin_of(c.delay_s, lists.tolerance_s)};
  // The test comes before a bin is built, so a list with a selection never creates a bin outside
  // it.
  if (!kept(lists, c.receiver, key)) return;
  ArrivalBin bin;
  bin.bin = key.bin;
  bin.surface_bounces = key.surface_bounces;
  bin.bottom_bounces = key.bottom_bounces;
  bin.strength = m;
  // The sums are weighted by m so that later joins only add; to_arrival divides by strength to
  // recover the means.
  bin.weighted_delay = m * c.delay_s;
  for (int i = 0; i < 3; ++i) {
    bin.launch_sum[i] = m * c.launch_direction[i];
    bin.arrival_sum[i] = m * c.arrival_direction[i];
  }
  // A new bin's only ray is its strongest.
  bin.strongest_launch_index = c.launch_index;
  bin.strongest_magnitude = m;
  absorb_bin(lists, c.receiver, bin, c.amplitude.data());
}

void merge_arrival_lists(ArrivalLists& left, ArrivalLists&& right) {
  if (left.receivers != right.receivers || left.frequencies != right.frequencies ||
      left.max_arrivals != right.max_arrivals || !(left.tolerance_s == right.tolerance_s) ||
      left.sums_only != right.sums_only || left.selection != right.selection) {
    fatal("merge of arrival lists of different receivers, frequencies or limits");
  }
  const std::uint64_t f = left.sums_only ? 0 : left.frequencies;
  for (ArrivalBlock& block : right.blocks) {
    // Right's block is moved whole; its bins are already in the key order absorb_bin would have
    // produced.
    if (left.block_of_receiver[block.receiver] == kNoArrivalBlock) {
      // An unreached receiver on the left takes right's bins as they are:
      // the same as adding them one by one to an empty list.
      left.block_of_receiver[block.receiver] = left.blocks.size();
      left.blocks.push_back(std::move(block));
      continue;
    }
    for (std::uint64_t i = 0; i < block.bins.size(); ++i) {
      // Each of right's bins sums into left's bin of the same key or is inserted; on equal
      // strongest magnitudes absorb_sums keeps left's ray.
      absorb_bin(left, block.receiver, block.bins[i], block.amplitudes.data() + i * f);
    }
  }
  // right is left as empty default lists after its blocks were moved from or absorbed.
  right = ArrivalLists{};
}

ArrivalSelection select_strongest_arrivals(const ArrivalLists& lists) {
  ArrivalSelection selection;
  selection.offset.reserve(lists.receivers + 1);
  selection.offset.push_back(0);
  for (std::uint64_t r = 0; r < lists.receivers; ++r) {
    const std::uint64_t index = lists.block_of_receiver[r];
    if (index != kNoArrivalBlock) {
      const std::vector<ArrivalBin>& bins = lists.blocks[index].bins;
      const std::vector<JoinedBins> joined = join_bins(bins, lists.tolerance_s);
      const auto first = static_cast<std::ptrdiff_t>(selection.keys.size());
      for (std::uint64_t n : strongest_by_delay(to_arrivals(joined), lists.max_arrivals)) {
        for (std::uint64_t b = joined[n].first; b < joined[n].end; ++b) {
          selection.keys.push_back(key_of(bins[b]));
        }
      }
      // The bins were pushed in the delay order of their arrivals, not key order, so each
      // receiver's range is sorted here for kept's bisection.
      std::sort(selection.keys.begin() + first, selection.keys.end());
    }
    selection.offset.push_back(selection.keys.size());
  }
  return selection;
}

ArrivalTable finish_arrival_lists(const ArrivalLists& lists) {
  // Sums-only lists hold no amplitudes to sum, so they cannot yield a table.
  if (lists.sums_only) fatal("arrival lists without amplitudes cannot be finished");
  const std::uint64_t f = lists.frequencies;
  ArrivalTable table;
  table.frequencies = f;
  table.tolerance_s = lists.tolerance_s;
  table.offset.reserve(lists.receivers + 1);
  table.offset.push_back(0);
  std::vector<Complex32> by_arrival;  // arrival-major until the count is known
  for (std::uint64_t r = 0; r < lists.receivers; ++r) {
    const std::uint64_t index = lists.block_of_receiver[r];
    if (index != kNoArrivalBlock) {
      const ArrivalBlock& block = lists.blocks[index];
      const std::vector<JoinedBins> joined = join_bins(block.bins, lists.tolerance_s);
      const std::vector<Arrival> arrivals = to_arrivals(joined);
      for (std::uint64_t n : strongest_by_delay(arrivals, lists.max_arrivals)) {
        table.arrivals.push_back(arrivals[n]);
        // The arrival's amplitudes: its bins' summed in key order.
        const std::size_t at = by_arrival.size();
        // Arrival n starts with its first bin's amplitudes and adds the rest of its range in key
        // order: bins [4, 7) with f = 2 add amplitudes[10..12) and [12..14) to [8..10).
        const Complex32* a = block.amplitudes.data() + joined[n].first * f;
        by_arrival.insert(by_arrival.end(), a, a + f);
        for (std::uint64_t b = joined[n].first + 1; b < joined[n].end; ++b) {
          for (std::uint64_t k = 0; k < f; ++k) by_arrival[at + k] += block.amplitudes[b * f + k];
        }
      }
    }
    table.offset.push_back(table.arrivals.size());
  }
  const std::uint64_t count = table.arrivals.size();
  table.amplitude.resize(count * f);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Transposes arrival-major by_arrival into frequency-major amplitude: with 3 arrivals and 2
    // frequencies, arrival 1 at frequency 1 moves from index 3 to 1*3 + 1 = 4.
    for (std::uint64_t k = 0; k < f; ++k) table.amplitude[k * count + i] = by_arrival[i * f + k];
  }
  return table;
}

// Prints every field of the arrival on one line, angles in radians.
std::ostream& operator<<(std::ostream& os, const Arrival& a) {
  return os << "{delay " << a.delay_s << " s, bounces " << a.surface_bounces << " surface "
            << a.bottom_bounces << " bottom, launch (" << a.launch_elevation << ", "
            << a.launch_azimuth << ") arrival (" << a.arrival_elevation << ", "
            << a.arrival_azimuth << ") rad, ray " << a.launch_index << ", strength "
            << a.strength << '}';
}

}  // namespace velm
