#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include "core/complex32.h"
#include "core/vec3.h"

namespace velm {

// Arrival lists: per receiver, the distinct paths by which sound arrives.
//
// A beam reaching a receiver is one contribution; the neighbouring beams of
// one eigenray reach it too, with nearly the same delay and the same
// boundary history. Contributions of one path family (equal surface and
// bottom bounce counts) are grouped by delay into bins of the run's delay
// tolerance (kArrivalToleranceCycles periods of the highest frequency): one
// bin per key (family, floor(delay / tolerance)). Binning, unlike "join the
// nearest arrival", does not depend on the order in which contributions come,
// so two lists merge by a keyed union and a run's lists do not depend on how
// its rays were grouped into chunks (up to float rounding of the sums). When
// the lists are finished, neighbouring bins of one family whose mean delays
// lie within the tolerance join (a family whose delays straddle a bin edge is
// one arrival), and the strongest max_arrivals arrivals are kept.
//
// A list never gives up a bin while it is still growing: which arrivals are
// strongest is known only from the finished sums, and a partial sum evicted
// early (a family whose beams come late in launch order) would lose the
// strongest paths. A run therefore takes two passes over its fan. The first
// keeps the sums of every key a contribution reaches, without amplitudes
// (sums_only: 64 bytes a key, whatever the number of frequencies), and
// select_strongest_arrivals reads off each receiver's strongest arrivals. The
// second keeps only their keys, with amplitudes: at most the bins of
// max_arrivals arrivals per receiver. Both passes add the same contributions
// in the same order, so the second pass's sums, and its choice, are the first
// pass's bit for bit.
//
// Within an arrival the complex amplitudes add (so the arrivals of a receiver
// sum to its coherent pressure at every frequency of the run) and the delay
// and the launch and arrival directions are means weighted by the
// contributions' magnitudes.

// One beam's contribution at one receiver, as the beam sum computes it.
struct ArrivalContribution {
  std::uint64_t receiver = 0;      // flat receiver index
  std::uint64_t launch_index = 0;  // position of the ray in the launch fan
  float delay_s = 0.0f;
  // Unit vectors (z down): the ray's launch direction and its direction of
  // travel where the beam reaches the receiver.
  Vec3 launch_direction{};
  Vec3 arrival_direction{};
  std::uint32_t surface_bounces = 0;
  std::uint32_t bottom_bounces = 0;
  // Complex pressure term per frequency of the run, e^{i(omega T - phi)}
  // convention, reflection coefficients included: exactly what the beam adds
  // to the pressure.
  std::span<const Complex32> amplitude;
};

// The key of a bin: its family and its delay bin. Ordered family first, so
// the bins of one family lie side by side in order of delay.
struct ArrivalKey {
  std::uint32_t surface_bounces = 0;
  std::uint32_t bottom_bounces = 0;
  std::int64_t bin = 0;  // floor(delay / tolerance)

  auto operator<=>(const ArrivalKey&) const = default;
};

// One bin of an unfinished list: sums over the contributions it holds.
struct ArrivalBin {
  std::int64_t bin = 0;  // floor(delay / tolerance)
  std::uint32_t surface_bounces = 0;
  std::uint32_t bottom_bounces = 0;
  float strength = 0.0f;       // sum of magnitudes m (mean |amplitude| over frequencies)
  float weighted_delay = 0.0f;  // sum of m * delay (s)
  Vec3 launch_sum{};            // sum of m * launch direction
  Vec3 arrival_sum{};           // sum of m * arrival direction
  std::uint64_t strongest_launch_index = 0;  // ray of the largest single magnitude
  float strongest_magnitude = 0.0f;
};

// The bins of one reached receiver in key order, and their amplitudes
// (frequencies per bin, bin-major; none in sums-only lists).
struct ArrivalBlock {
  std::uint64_t receiver = 0;
  std::vector<ArrivalBin> bins;
  std::vector<Complex32> amplitudes;
};

// Per receiver, the keys of the bins that make up its strongest arrivals:
// receiver r's are keys[offset[r] .. offset[r + 1]), in key order.
struct ArrivalSelection {
  std::vector<std::uint64_t> offset;  // receivers + 1 entries
  std::vector<ArrivalKey> keys;
};

// The unfinished lists of a set of receivers. Only receivers that a
// contribution reached own a block, which grows with the keys it holds, so
// memory follows the arrivals found. Owned by one chunk at a time, merged
// with merge_arrival_lists.
struct ArrivalLists {
  std::uint64_t receivers = 0;
  std::uint64_t frequencies = 0;
  std::uint64_t max_arrivals = 0;  // arrivals kept per receiver when finished
  float tolerance_s = 0.0f;
  // The first pass of a run: sums of every key, no amplitudes.
  bool sums_only = false;
  // The keys kept (shared read-only by every chunk of the second pass, and
  // alive as long as the lists); null keeps every key.
  const ArrivalSelection* selection = nullptr;
  std::vector<std::uint64_t> block_of_receiver;  // kNoArrivalBlock when unreached
  std::vector<ArrivalBlock> blocks;
};

inline constexpr std::uint64_t kNoArrivalBlock = ~std::uint64_t{0};

// The delay tolerance (s) of a run: kArrivalToleranceCycles periods of its
// highest |frequency| (Hz); +infinity when every frequency is 0 (delays do
// not matter at DC) and 0 for an infinite frequency.
float arrival_delay_tolerance(const std::vector<float>& freq_hz);

// Empty lists for `receivers` receivers and `frequencies` frequencies (at
// least one: an arrival's strength is measured from its amplitudes) keeping
// up to `max_arrivals` (>= 1) arrivals each when finished; every key, with
// amplitudes, until `sums_only` or `selection` is set. Zero frequencies or
// arrivals are a fatal stop.
ArrivalLists make_arrival_lists(std::uint64_t receivers, std::uint64_t frequencies,
                                std::uint64_t max_arrivals, float tolerance_s);

// Adds one contribution to its receiver's list: into the bin of its family
// and delay, or as a new bin; with a selection, only when that key is
// selected for the receiver. Contributions with a non-finite delay or
// magnitude, or no magnitude at all, carry no arrival and are dropped. A
// receiver index out of range or an amplitude count other than the lists'
// frequencies is a fatal stop.
void add_contribution(ArrivalLists& lists, const ArrivalContribution& contribution);

// Merges `right` (contributions of higher launch indices) into `left`, bin by
// bin, as if right's bins had been added to left one at a time. Lists of
// different receivers, frequencies, limits or kinds are a fatal stop.
void merge_arrival_lists(ArrivalLists& left, ArrivalLists&& right);

// The keys of each receiver's max_arrivals strongest arrivals, joined and
// ranked as finish_arrival_lists does, from lists that kept every key (the
// first pass).
ArrivalSelection select_strongest_arrivals(const ArrivalLists& lists);

// One finished arrival. Angles in radians: elevation positive down, azimuth
// from +y toward +x.
struct Arrival {
  float delay_s = 0.0f;
  float launch_elevation = 0.0f;
  float launch_azimuth = 0.0f;
  float arrival_elevation = 0.0f;
  float arrival_azimuth = 0.0f;
  std::uint32_t surface_bounces = 0;
  std::uint32_t bottom_bounces = 0;
  std::uint64_t launch_index = 0;  // the ray that contributed most
  float strength = 0.0f;

  bool operator==(const Arrival&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Arrival& a);

// Finished lists of every receiver, flat: receiver r's arrivals are
// arrivals[offset[r] .. offset[r + 1]), ordered by delay; the amplitude of
// arrival i at frequency k is amplitude[k * arrivals.size() + i].
struct ArrivalTable {
  std::uint64_t frequencies = 0;
  float tolerance_s = 0.0f;
  std::vector<std::uint64_t> offset;  // receivers + 1 entries
  std::vector<Arrival> arrivals;
  std::vector<Complex32> amplitude;
};

// Joins neighbouring bins of one family whose mean delays differ by at most
// the tolerance, keeps the max_arrivals strongest arrivals of each receiver
// (ties: earlier delay, then fewer surface, then fewer bottom bounces) and
// orders them by delay. The lists are left as they were.
ArrivalTable finish_arrival_lists(const ArrivalLists& lists);

}  // namespace velm
