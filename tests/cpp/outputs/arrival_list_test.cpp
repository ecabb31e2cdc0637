#include "outputs/arrival_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/constants.h"
#include "support/test_support.h"

namespace velm {
namespace {

using test_support::fatal_message;

// Delays are multiples of 1/1024 s and amplitudes small dyadic numbers, so
// every sum in these tests is exact and lists merged in any grouping must
// agree bit for bit. The tolerance is 1/64 s.
constexpr float kTol = 1.0f / 64.0f;
constexpr float kTick = 1.0f / 1024.0f;

// A contribution of `weight` (real amplitude at both frequencies) launched
// and arriving along +y.
struct Case {
  std::uint64_t receiver;
  std::uint64_t ray;
  float delay_s;
  std::uint32_t surface, bottom;
  float weight;
};

void add(ArrivalLists& lists, const Case& c) {
  const std::vector<Complex32> amplitude{{c.weight, 0.0f}, {0.0f, c.weight}};
  ArrivalContribution contribution;
  contribution.receiver = c.receiver;
  contribution.launch_index = c.ray;
  contribution.delay_s = c.delay_s;
  contribution.launch_direction = {0.0f, 1.0f, 0.0f};
  contribution.arrival_direction = {0.0f, 1.0f, 0.0f};
  contribution.surface_bounces = c.surface;
  contribution.bottom_bounces = c.bottom;
  contribution.amplitude = amplitude;
  add_contribution(lists, contribution);
}

ArrivalLists lists_of(const std::vector<Case>& cases, std::uint64_t max_arrivals = 8,
                      std::uint64_t receivers = 3) {
  ArrivalLists lists = make_arrival_lists(receivers, 2, max_arrivals, kTol);
  for (const Case& c : cases) add(lists, c);
  return lists;
}

// Delays in ticks, for readable expectations.
std::vector<float> delays_in_ticks(const ArrivalTable& t, std::uint64_t receiver) {
  std::vector<float> ticks;
  for (std::uint64_t i = t.offset[receiver]; i < t.offset[receiver + 1]; ++i) {
    ticks.push_back(t.arrivals[i].delay_s / kTick);
  }
  return ticks;
}

void expect_same_table(const ArrivalTable& a, const ArrivalTable& b) {
  EXPECT_EQ(a.offset, b.offset);
  EXPECT_EQ(a.arrivals, b.arrivals);
  EXPECT_EQ(a.amplitude, b.amplitude);
}

TEST(ArrivalDelayTolerance, IsAQuarterPeriodOfTheHighestFrequency) {
  EXPECT_EQ(arrival_delay_tolerance({100.0f, -400.0f, 0.0f}), 0.25f / 400.0f);
  EXPECT_EQ(arrival_delay_tolerance({}), std::numeric_limits<float>::infinity());
  EXPECT_EQ(arrival_delay_tolerance({0.0f}), std::numeric_limits<float>::infinity());
  EXPECT_EQ(arrival_delay_tolerance({std::numeric_limits<float>::infinity()}), 0.0f);
}

TEST(ArrivalList, NeighbouringRaysOfOneFamilyFormOneWeightedArrival) {
  // Three rays 2 and 4 ticks apart (within the 16-tick tolerance), weights
  // 1, 2, 1: delay is the weighted mean, amplitudes add, the middle ray is
  // the one that contributed most.
  ArrivalTable t = finish_arrival_lists(
      lists_of({{1, 7, 100 * kTick, 1, 2, 1.0f}, {1, 8, 102 * kTick, 1, 2, 2.0f},
                {1, 9, 108 * kTick, 1, 2, 1.0f}}));
  ASSERT_EQ(t.offset, (std::vector<std::uint64_t>{0, 0, 1, 1}));
  const Arrival& a = t.arrivals[0];
  EXPECT_EQ(a.delay_s, 103 * kTick);  // (100 + 204 + 108) / 4
  EXPECT_EQ(a.surface_bounces, 1u);
  EXPECT_EQ(a.bottom_bounces, 2u);
  EXPECT_EQ(a.launch_index, 8u);
  EXPECT_EQ(a.strength, 4.0f);
  EXPECT_EQ(a.launch_elevation, 0.0f);
  EXPECT_EQ(a.launch_azimuth, 0.0f);
  // Frequency-major: arrival 0 at frequency 0, then at frequency 1.
  EXPECT_EQ(t.amplitude, (std::vector<Complex32>{{4.0f, 0.0f}, {0.0f, 4.0f}}));
}

TEST(ArrivalList, FamiliesAndDelayGapsSeparateArrivals) {
  struct Separation {
    const char* name;
    std::vector<Case> cases;
    std::vector<float> ticks;
  };
  const std::vector<Separation> separations = {
      {"other surface count", {{0, 0, 100 * kTick, 0, 0, 1}, {0, 1, 101 * kTick, 1, 0, 1}},
       {100, 101}},
      {"other bottom count", {{0, 0, 100 * kTick, 0, 0, 1}, {0, 1, 100 * kTick, 0, 1, 1}},
       {100, 100}},
      {"gap beyond the tolerance", {{0, 0, 100 * kTick, 0, 0, 1}, {0, 1, 140 * kTick, 0, 0, 1}},
       {100, 140}},
      // 120 and 136 ticks are in neighbouring bins and 16 ticks apart: joined.
      {"gap of exactly the tolerance", {{0, 0, 120 * kTick, 0, 0, 1}, {0, 1, 136 * kTick, 0, 0, 1}},
       {128}},
      // 127 and 129 straddle the bin edge at 128: one arrival.
      {"straddling a bin edge", {{0, 0, 127 * kTick, 0, 0, 1}, {0, 1, 129 * kTick, 0, 0, 1}},
       {128}},
      // A chain 124, 134, 144 with no gap over 16 ticks is one smeared arrival.
      {"chain without a gap",
       {{0, 0, 124 * kTick, 0, 0, 1}, {0, 1, 134 * kTick, 0, 0, 1}, {0, 2, 144 * kTick, 0, 0, 1}},
       {134}},
      // Different receivers never mix.
      {"other receiver", {{0, 0, 100 * kTick, 0, 0, 1}, {2, 1, 100 * kTick, 0, 0, 1}}, {100}},
  };
  for (const Separation& s : separations) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(delays_in_ticks(finish_arrival_lists(lists_of(s.cases)), 0), s.ticks);
  }
}

TEST(ArrivalList, KeepsTheStrongestArrivalsInOrderOfDelay) {
  // Four families of strengths 1, 4, 2, 3 with max_arrivals 2: the ones of
  // strengths 4 and 3 remain, earliest first.
  const std::vector<Case> cases = {{0, 0, 300 * kTick, 0, 0, 1}, {0, 1, 400 * kTick, 1, 0, 4},
                                   {0, 2, 100 * kTick, 2, 0, 2}, {0, 3, 200 * kTick, 3, 0, 3}};
  const ArrivalTable t = finish_arrival_lists(lists_of(cases, 2));
  EXPECT_EQ(delays_in_ticks(t, 0), (std::vector<float>{200, 400}));
  EXPECT_EQ(t.arrivals[0].surface_bounces, 3u);
  EXPECT_EQ(t.arrivals[1].surface_bounces, 1u);
}

TEST(ArrivalList, TheStrongestFinishedSumsRemainInAnyOrderAndTwoPassesAgree) {
  // Family 0 arrives as five weak beams (sum 5), families 1 and 2 as one
  // strong beam each (3 and 4), family 3 as a weak pair (sum 2): with
  // max_arrivals 1, family 0 remains, whichever comes first. A list that
  // gave up partial sums while full lost it whenever the strong beams came
  // before its weak ones.
  const std::vector<Case> cases = {{0, 0, 100 * kTick, 0, 0, 1}, {0, 1, 101 * kTick, 0, 0, 1},
                                   {0, 2, 102 * kTick, 0, 0, 1}, {0, 3, 101 * kTick, 0, 0, 1},
                                   {0, 4, 100 * kTick, 0, 0, 1}, {0, 5, 300 * kTick, 1, 0, 3},
                                   {0, 6, 200 * kTick, 2, 0, 4}, {0, 7, 400 * kTick, 3, 0, 1},
                                   {0, 8, 400 * kTick, 3, 0, 1}};
  // Every rotation of the launch order, forwards and backwards, puts each
  // family first once.
  for (int order = 0; order < 2 * static_cast<int>(cases.size()); ++order) {
    SCOPED_TRACE(order);
    std::vector<Case> sequence = cases;
    std::rotate(sequence.begin(), sequence.begin() + order / 2, sequence.end());
    if (order % 2 == 1) std::reverse(sequence.begin(), sequence.end());
    const ArrivalTable t = finish_arrival_lists(lists_of(sequence, 1, 1));
    ASSERT_EQ(t.arrivals.size(), 1u);
    EXPECT_EQ(t.arrivals[0].surface_bounces, 0u);
    EXPECT_EQ(t.arrivals[0].strength, 5.0f);

    // The two passes of a run: a census of sums, then lists that keep only
    // the selected keys, which hold just that family and finish to the same
    // table.
    ArrivalLists census = make_arrival_lists(1, 2, 1, kTol);
    census.sums_only = true;
    for (const Case& c : sequence) add(census, c);
    ASSERT_TRUE(census.blocks[0].amplitudes.empty());
    const ArrivalSelection selection = select_strongest_arrivals(census);
    EXPECT_EQ(selection.offset, (std::vector<std::uint64_t>{0, 1}));
    ArrivalLists selected = make_arrival_lists(1, 2, 1, kTol);
    selected.selection = &selection;
    for (const Case& c : sequence) add(selected, c);
    EXPECT_EQ(selected.blocks[0].bins.size(), 1u);
    expect_same_table(finish_arrival_lists(selected), t);
  }
}

TEST(ArrivalList, ContributionsWithoutAFiniteAmplitudeOrDelayAreDropped) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const ArrivalTable t = finish_arrival_lists(
      lists_of({{0, 0, 100 * kTick, 0, 0, 0.0f}, {0, 1, 100 * kTick, 0, 0, kNaN},
                {0, 2, 100 * kTick, 0, 0, kInf}, {0, 3, kNaN, 0, 0, 1.0f},
                {0, 4, kInf, 0, 0, 1.0f}}));
  EXPECT_TRUE(t.arrivals.empty());
  EXPECT_EQ(t.offset, (std::vector<std::uint64_t>{0, 0, 0, 0}));
}

TEST(ArrivalList, DirectionsAverageAsVectorsAcrossTheAzimuthCut) {
  // Launch azimuths of +179 and -179 degrees average to 180, not 0; arrival
  // elevations of 10 and 30 degrees (down) to 20.
  ArrivalLists lists = make_arrival_lists(1, 1, 4, kTol);
  const std::vector<Complex32> amplitude{{1.0f, 0.0f}};
  for (float sign : {1.0f, -1.0f}) {
    const float az = sign * 179.0f / kRadToDeg;
    const float el = (20.0f - sign * 10.0f) / kRadToDeg;
    ArrivalContribution c;
    c.delay_s = 1.0f;
    c.launch_direction = {std::sin(az), std::cos(az), 0.0f};
    c.arrival_direction = {0.0f, std::cos(el), std::sin(el)};
    c.amplitude = amplitude;
    add_contribution(lists, c);
  }
  const ArrivalTable t = finish_arrival_lists(std::move(lists));
  ASSERT_EQ(t.arrivals.size(), 1u);
  EXPECT_NEAR(std::fabs(t.arrivals[0].launch_azimuth) * kRadToDeg, 180.0f, 1e-4f);
  EXPECT_NEAR(t.arrivals[0].arrival_elevation * kRadToDeg, 20.0f, 1e-4f);
  EXPECT_NEAR(t.arrivals[0].arrival_azimuth, 0.0f, 1e-6f);
}

// Contributions of 12 rays at 3 receivers in five families, with delays that
// both join and separate; no list overflows.
std::vector<Case> ray_fan() {
  std::vector<Case> cases;
  for (std::uint64_t ray = 0; ray < 12; ++ray) {
    for (std::uint64_t r = 0; r < 3; ++r) {
      const auto family = static_cast<std::uint32_t>((ray + r) % 5);
      const float delay = static_cast<float>(100 + 40 * family + (ray * 7 + r) % 13) * kTick;
      cases.push_back({r, ray, delay, family % 3, family / 3, 0.25f * static_cast<float>(1 + ray % 4)});
    }
  }
  return cases;
}

TEST(ArrivalList, MergeInAnyGroupingEqualsOneSequentialList) {
  const std::vector<Case> cases = ray_fan();
  const ArrivalTable sequential = finish_arrival_lists(lists_of(cases));
  ASSERT_GT(sequential.arrivals.size(), 6u);

  // Chunks of every size, merged left to right and as a balanced tree.
  for (std::size_t chunk = 1; chunk <= cases.size(); ++chunk) {
    SCOPED_TRACE(chunk);
    std::vector<ArrivalLists> partials;
    for (std::size_t first = 0; first < cases.size(); first += chunk) {
      const std::size_t last = std::min(first + chunk, cases.size());
      partials.push_back(lists_of({cases.begin() + first, cases.begin() + last}));
    }
    std::vector<ArrivalLists> tree = partials;
    while (tree.size() > 1) {
      std::vector<ArrivalLists> next;
      for (std::size_t i = 0; i < tree.size(); i += 2) {
        if (i + 1 < tree.size()) merge_arrival_lists(tree[i], std::move(tree[i + 1]));
        next.push_back(std::move(tree[i]));
      }
      tree = std::move(next);
    }
    ArrivalLists folded = lists_of({});
    for (ArrivalLists& p : partials) merge_arrival_lists(folded, std::move(p));
    expect_same_table(finish_arrival_lists(std::move(folded)), sequential);
    expect_same_table(finish_arrival_lists(std::move(tree[0])), sequential);
  }
}

TEST(ArrivalList, ArrivalsSumToTheContributionsAtEveryFrequency) {
  const std::vector<Case> cases = ray_fan();
  const ArrivalTable t = finish_arrival_lists(lists_of(cases));
  const std::uint64_t n = t.arrivals.size();
  for (std::uint64_t r = 0; r < 3; ++r) {
    float expected = 0.0f;
    for (const Case& c : cases) expected += c.receiver == r ? c.weight : 0.0f;
    Complex32 f0, f1;
    for (std::uint64_t i = t.offset[r]; i < t.offset[r + 1]; ++i) {
      f0 += t.amplitude[i];
      f1 += t.amplitude[n + i];
    }
    EXPECT_EQ(f0, (Complex32{expected, 0.0f})) << r;
    EXPECT_EQ(f1, (Complex32{0.0f, expected})) << r;
  }
}

TEST(ArrivalList, BrokenInvariantsStopTheRun) {
  ArrivalLists lists = make_arrival_lists(2, 2, 4, kTol);
  const std::vector<Complex32> one{{1.0f, 0.0f}};
  ArrivalContribution c;
  c.receiver = 2;
  EXPECT_EQ(fatal_message([&] { add_contribution(lists, c); }),
            "index out of range: receiver 2 of 2 in an arrival list");
  c.receiver = 0;
  c.amplitude = one;
  EXPECT_EQ(fatal_message([&] { add_contribution(lists, c); }),
            "arrival contribution with 1 amplitudes for lists of 2 frequencies");
  EXPECT_EQ(fatal_message([&] { merge_arrival_lists(lists, make_arrival_lists(2, 2, 3, kTol)); }),
            "merge of arrival lists of different receivers, frequencies or limits");
  EXPECT_EQ(fatal_message([] { make_arrival_lists(2, 0, 4, kTol); }),
            "arrival lists need at least one frequency");
  EXPECT_EQ(fatal_message([] { make_arrival_lists(2, 1, 0, kTol); }),
            "arrival lists need room for at least one arrival");
}

}  // namespace
}  // namespace velm
