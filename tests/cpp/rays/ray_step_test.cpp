// integrate_step against the plain composition of ray_derivatives and
// advance, bit for bit, over states chosen to break a short cut that skips
// the field terms where the sampled field is uniform: negative zeros in P and
// the frame angle (which a +0 term would flip), infinite and NaN entries,
// vertical and near-vertical rays, tangents far from unit length, sound
// speeds whose square is below 1, zero or overflows, and step lengths that
// are zero, negative, subnormal or not finite, in cells with and without
// field derivatives and across their borders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ray_test_environment.h"
#include "rays/ray_step.h"

namespace velm {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The step as the tracer defined it before any short cut: derivatives from
// an uncached sample through the same hint, the midpoint through a copy.
RayState composed_step(const RayState& a, float h, IntegrationMethod method,
                       const SoundSpeedField& ssp, GridCell cell) {
  const RayDerivatives k1 = ray_derivatives(a, ssp, cell);
  if (method == IntegrationMethod::euler) return advance(a, k1, h);
  const RayState mid = advance(a, k1, h * 0.5f);
  GridCell mid_cell = cell;
  return advance(a, ray_derivatives(mid, ssp, mid_cell), h);
}

struct NamedField {
  std::string name;
  SoundSpeedField field;
};

std::vector<NamedField> fields() {
  const auto uniform = [](float c) {
    return build_sound_speed_field(
        testing_env::depth_profile(testing_env::axis(0.0f, 1000.0f, 250.0f), [c](float) { return c; }));
  };
  std::vector<NamedField> f;
  f.push_back({"patchy", build_sound_speed_field(testing_env::patchy_ssp())});
  f.push_back({"c=0.5", uniform(0.5f)});
  f.push_back({"c=0", uniform(0.0f)});
  f.push_back({"c=-1500", uniform(-1500.0f)});
  f.push_back({"c=1e20", uniform(1e20f)});
  return f;
}

struct Named3 {
  const char* name;
  Vec3 v;
};

struct Variant {
  const char* name;
  void (*apply)(RayState&);
};

TEST(IntegrateStep, MatchesTheComposedStepBitForBit) {
  const Named3 positions[] = {
      {"uniform cell", {-1000.0f, 10.0f, 150.0f}},
      {"on node planes", {-900.0f, 0.0f, 200.0f}},
      {"uniform, next to graded", {-320.0f, 5.0f, 280.0f}},
      {"graded cell", {1000.0f, -20.0f, 700.0f}},
      {"beyond the grid", {-5000.0f, 0.0f, 100.0f}},
      {"NaN", {kNaN, 0.0f, 100.0f}},
  };
  const float s = 1.0f / 1500.0f;
  const Named3 slownesses[] = {
      {"oblique", {0.6f * s, 0.7f * s, 0.38729833f * s}},
      {"down", {0.0f, 0.0f, s}},
      {"up, signed zeros", {-0.0f, -0.0f, -s}},
      {"near vertical", {1e-7f, -0.0f, s}},
      {"horizontal", {-s, 0.0f, -0.0f}},
      {"three times too slow", {3.0f * s, 0.0f, 0.0f}},
      {"NaN", {kNaN, 0.0f, s}},
  };
  const Variant variants[] = {
      {"launch", [](RayState&) {}},
      {"-0 P11", [](RayState& r) { r.p1[0] = -0.0f; }},
      {"-0 P21", [](RayState& r) { r.p1[1] = -0.0f; }},
      {"-0 P12", [](RayState& r) { r.p2[0] = -0.0f; }},
      {"-0 P22", [](RayState& r) { r.p2[1] = -0.0f; }},
      {"-0 frame angle", [](RayState& r) { r.frame_angle = -0.0f; }},
      {"turned frame", [](RayState& r) { r.frame_angle = 2.5f; }},
      {"infinite frame angle", [](RayState& r) { r.frame_angle = kInf; }},
      {"NaN frame angle", [](RayState& r) { r.frame_angle = kNaN; }},
      {"spread", [](RayState& r) {
         r.p1 = {0.9f, -0.2f};
         r.p2 = {0.1f, 1.1f};
         r.q1 = {300.0f, -20.0f};
         r.q2 = {-0.0f, 700.0f};
       }},
      {"infinite Q", [](RayState& r) { r.q1[1] = -kInf; }},
      {"NaN Q", [](RayState& r) { r.q2[0] = kNaN; }},
      {"NaN P", [](RayState& r) { r.p2[1] = kNaN; }},
      // c P overflows, so the midpoint's Q is infinite though the start's is
      // finite: the second stage must leave the field-free path.
      {"huge P", [](RayState& r) { r.p1 = {1e36f, -3e38f}; }},
      // A reflected sample: the step must not carry its bottom record on.
      {"bottom record", [](RayState& r) {
         r.boundary_tag = BoundaryTag::seabed;
         r.boundary_normal = {0.1f, -0.2f, 0.97f};
         r.incident_slowness = {3e-4f, 2e-4f, 5e-4f};
         r.boundary_c = 1520.0f;
       }},
  };
  const float steps[] = {50.0f, 700.0f, 1e-44f, 0.0f, -0.0f, -5.0f, kInf, kNaN};

  for (const NamedField& f : fields()) {
    for (const Named3& position : positions) {
      for (const Named3& slowness : slownesses) {
        for (const Variant& variant : variants) {
          RayState a;
          a.position = position.v;
          a.slowness = slowness.v;
          a.travel_time = 1.25f;
          a.p1 = {1.0f, 0.0f};
          a.p2 = {0.0f, 1.0f};
          a.c = 1500.0f;
          variant.apply(a);
          for (float h : steps) {
            for (IntegrationMethod method : {IntegrationMethod::euler, IntegrationMethod::rk2}) {
              GridCell start{};
              if (!std::isnan(position.v[0])) start = locate_cell(f.field, position.v);
              const RayState want = composed_step(a, h, method, f.field, start);
              GridCell cell = start;
              CellCache cache;
              const SoundSpeedSample at_a = sample_at(f.field, a.position, cell, cache);
              RayState got = a;
              FrameRotation rotation;
              integrate_step(got, at_a, h, method, f.field, cell, cache, rotation);
              EXPECT_EQ(std::memcmp(&got, &want, sizeof(RayState)), 0)
                  << f.name << ", " << position.name << ", " << slowness.name << ", "
                  << variant.name << ", h = " << h << ", "
                  << testing_env::method_name(method) << "\n got " << got << "\nwant " << want;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace velm
