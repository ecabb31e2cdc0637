#include "outputs/earliest_arrival.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace velm {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// One segment 1000 m from the source (10 m long) of a ray with pattern gain
// `gain`; its contributions are what a beam adds at one receiver.
struct Segment {
  RayRecord ray;
  SegmentRecord record;
  explicit Segment(float gain)
      : ray{{0, 0.0f, 0.0f, gain}, 1500.0f, {}},
        record{&ray, 0, 0, {0.0f, 10.0f, 0.0f}, 10.0f, 1000.0f, {}} {}
};

TEST(EarliestArrival, OnlyContributionsWhereTheBeamsTimeHoldsCompete) {
  // At 1000 m a point source's amplitude is 1e-3, so the beam of an
  // omnidirectional source must carry at least 1e-4 on its axis (20 dB of
  // spreading beyond spherical) and the receiver lie within one beam width.
  // Each case offers a contribution at 0.5 s after one at 0.7 s that always
  // competes: the earlier one wins only where its beam's time holds.
  struct Case {
    const char* name;
    float gain;
    float amplitude;  // at the receiver, Gaussian weight and gain included
    float xi_squared;
    bool competes;
  };
  const float edge = std::exp(-0.5f);  // Gaussian weight one width out
  const std::array<Case, 7> cases{{
      {"on_axis", 1.0f, 1e-3f, 0.0f, true},
      {"one_width_out", 1.0f, 1e-3f * edge, 1.0f, true},
      {"beyond_one_width", 1.0f, 1e-3f, 1.0001f, false},
      {"spread_20_db_beyond_spherical", 1.0f, 1.0001e-4f, 0.0f, true},
      {"spread_further", 1.0f, 0.99e-4f, 0.0f, false},
      {"quiet_direction_of_the_pattern", 1e-3f, 1.0001e-7f, 0.0f, true},
      {"nan_width", 1.0f, 1e-3f, std::nanf(""), false},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Segment s(c.gain);
    EarliestArrival out = EarliestArrival::build({}, OutputShape{{1, 1, 1}, 0});
    const std::vector<Contribution> late{{0, 2e-3f, 0.7f, 0.0f, 0.0f, 0.0f}};
    out.add_segment(s.record, late);
    const std::vector<Contribution> early{{0, -c.amplitude, 0.5f, 0.0f, 0.0f, c.xi_squared}};
    out.add_segment(s.record, early);
    EXPECT_EQ(out.delay_s(0, 0, 0), c.competes ? 0.5f : 0.7f);
    EXPECT_EQ(out.amplitude(0, 0, 0), c.competes ? -c.amplitude : 2e-3f);
  }
  // Nothing within the core: the receiver counts as unreached.
  const Segment s(1.0f);
  EarliestArrival out = EarliestArrival::build({}, OutputShape{{1, 1, 1}, 0});
  const std::vector<Contribution> tail{{0, 1e-3f, 0.5f, 0.0f, 0.0f, 9.0f}};
  out.add_segment(s.record, tail);
  EXPECT_EQ(out.delay_s(0, 0, 0), kInf);
  EXPECT_EQ(out.amplitude(0, 0, 0), 0.0f);
}

}  // namespace
}  // namespace velm
