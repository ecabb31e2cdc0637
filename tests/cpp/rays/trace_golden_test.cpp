// Bit-identity of the tracer in graded media: every field of every sample of
// a fan of rays through a 3-D sound-speed grid over a bumpy bilinear seabed
// must hash to the values recorded below. The whole-run goldens use
// isovelocity water on a single cell, where the gradients and curvatures
// are zero; these rays instead cross many sound-speed cells and seabed
// cells, leave the sound-speed grid (clamped sampling), bounce off the
// surface and the seabed and climb and dive vertically, so a faster tracer
// that rounds a single operation differently anywhere fails here. The patchy
// medium joins cells without any gradient or curvature to graded ones, so
// both the tracer's short cut for field-free cells and its general path, and
// the hand-over between them, are pinned; over the terraced seabed the
// patchy medium's rays also cross level seabed cells, where the boundary
// test and the seabed step limit are decided from the cell's depth floor,
// and sloping ones, where they look the depth up. A
// deliberate change of results must record new digests (the failure message
// prints them) and say why.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>

#include "rays/trace_ray.h"
#include "ray_test_environment.h"

namespace velm {
namespace {

using testing_env::Environment;

// Sound speed rising with depth and curving about 600 m, with horizontal
// gradients in x and y and a mixed term, on unevenly spaced depth nodes.
// Float arithmetic only, so the grid does not depend on a math library.
SoundSpeed graded_ssp() {
  const NumberList zs = {0.0f,   20.0f,  45.0f,  90.0f,  150.0f, 220.0f, 300.0f,
                         400.0f, 520.0f, 650.0f, 800.0f, 950.0f, 1100.0f, 1300.0f};
  return testing_env::sampled_ssp(
      testing_env::axis(-1500.0f, 1500.0f, 300.0f), {-1000.0f, -200.0f, 500.0f, 1400.0f, 2500.0f},
      zs, [](float x, float y, float z) {
        const float d = (z - 600.0f) * 0.001f;
        return 1490.0f + 0.012f * z + 25.0f * d * d + 0.004f * x - 0.002f * y +
               1e-6f * x * y;
      });
}

// A seabed sloping in x and y with bumps of up to 80 m at the nodes.
Bathymetry bumpy_seabed() {
  Bathymetry b;
  b.x_bty_m = testing_env::axis(-4000.0f, 4000.0f, 800.0f);
  b.y_bty_m = testing_env::axis(-4000.0f, 4000.0f, 1000.0f);
  int i = 0;
  for (float x : b.x_bty_m) {
    int j = 0;
    for (float y : b.y_bty_m) {
      b.z_bty_m.push_back(900.0f + 0.03f * x - 0.02f * y + 20.0f * float((7 * i + 3 * j) % 5));
      ++j;
    }
    ++i;
  }
  b.bottom_model = AcousticBottom{1700.0f, 1.5f, 0.5f};
  return b;
}

// Level terraces 100 m apart joined by sloping cells (and a 50 m rise on
// the last row), so rays cross level and sloping cells of a multi-cell
// seabed in turn.
Bathymetry terraced_seabed() {
  Bathymetry b;
  b.x_bty_m = testing_env::axis(-4000.0f, 4000.0f, 800.0f);
  b.y_bty_m = testing_env::axis(-4000.0f, 4000.0f, 2000.0f);
  for (std::size_t i = 0; i < b.x_bty_m.size(); ++i) {
    for (std::size_t j = 0; j < b.y_bty_m.size(); ++j) {
      b.z_bty_m.push_back(700.0f + 100.0f * static_cast<float>(i / 2) - (j == 4 ? 50.0f : 0.0f));
    }
  }
  b.bottom_model = AcousticBottom{1700.0f, 1.5f, 0.5f};
  return b;
}

// FNV-1a over the bytes of every sample, in order.
std::uint64_t fan_digest(const Environment& env, std::uint64_t& samples) {
  constexpr float kAzimuths[] = {0.0f, 0.7f, 2.0f, 3.5f, 5.1f};
  constexpr float kElevations[] = {-1.5707964f, -0.6f, -0.2f, 0.0f, 0.05f, 0.3f, 1.0f,
                                   1.5707964f};
  std::uint64_t hash = 0xcbf29ce484222325ull;
  samples = 0;
  for (float azimuth : kAzimuths) {
    for (float elevation : kElevations) {
      const RayTrace trace = trace_ray(azimuth, elevation, env.config, env.ssp, env.bty);
      samples += trace.size();
      for (const RayState& s : trace) {
        unsigned char bytes[sizeof(RayState)];
        std::memcpy(bytes, &s, sizeof bytes);
        for (unsigned char b : bytes) {
          hash ^= b;
          hash *= 0x100000001b3ull;
        }
      }
    }
  }
  return hash;
}

// The patchy sound speed over the bumpy or the terraced seabed.
enum class Medium { graded, patchy, terraced };

struct GoldenFan {
  Medium medium;
  IntegrationMethod method;
  std::uint64_t samples;
  std::uint64_t digest;
};

std::string fan_name(const GoldenFan& g) {
  return std::string(g.medium == Medium::graded   ? "graded_"
                     : g.medium == Medium::patchy ? "patchy_"
                                                  : "terraced_") +
         testing_env::method_name(g.method);
}

void PrintTo(const GoldenFan& g, std::ostream* os) { *os << fan_name(g); }

class TraceGolden : public ::testing::TestWithParam<GoldenFan> {};

TEST_P(TraceGolden, FanRepeatsBitForBit) {
  const GoldenFan& g = GetParam();
  const bool graded = g.medium == Medium::graded;
  const Environment env(testing_env::make_config(
      graded ? graded_ssp() : testing_env::patchy_ssp(),
      g.medium == Medium::terraced ? terraced_seabed() : bumpy_seabed(),
      graded ? std::array<float, 3>{100.0f, -50.0f, 200.0f} : std::array<float, 3>{-1500.0f, 0.0f, 150.0f},
      50.0f, 400, 4000.0f, g.method));
  std::uint64_t samples = 0;
  const std::uint64_t digest = fan_digest(env, samples);
  std::ostringstream hex;
  hex << "0x" << std::hex << std::setw(16) << std::setfill('0') << digest << "ull";
  EXPECT_EQ(samples, g.samples);
  EXPECT_EQ(digest, g.digest) << "digest " << hex.str();
}

INSTANTIATE_TEST_SUITE_P(
    Fans, TraceGolden,
    ::testing::Values(GoldenFan{Medium::graded, IntegrationMethod::euler, 5339, 0x8ea541cd28261d88ull},
                      GoldenFan{Medium::graded, IntegrationMethod::rk2, 6130, 0x6b35953b9082961cull},
                      GoldenFan{Medium::patchy, IntegrationMethod::euler, 4696, 0xcf0f622c2118fe38ull},
                      GoldenFan{Medium::patchy, IntegrationMethod::rk2, 5159, 0xcd56b310a3905d56ull},
                      GoldenFan{Medium::terraced, IntegrationMethod::euler, 5249, 0x1e0bd5c9eee756b0ull},
                      GoldenFan{Medium::terraced, IntegrationMethod::rk2, 5839, 0x867fea6c134fa11cull}),
    [](const ::testing::TestParamInfo<GoldenFan>& fan) { return fan_name(fan.param); });

}  // namespace
}  // namespace velm
