#include "reflect/bottom_reflection.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <ostream>
#include <string>

namespace velm {
namespace {

using Cd = std::complex<double>;

constexpr double kPiD = std::numbers::pi;
constexpr float kRhoW = 1.0f;                     // water density, g/cm^3
constexpr float kC = 1500.0f;                     // water sound speed, m/s
constexpr float kOmega = 2.0f * 3.1415927f * 250.0f;  // rad/s

// ---- Double-precision references ----------------------------------------
// Time dependence e^{-i omega t} (travel time enters as e^{+i omega T}): a
// plane wave e^{i(kx x + kz z)}, z down into the seabed, is outgoing when
// Re kz > 0 and decays with depth when Im kz > 0; losses make the wavenumber
// k = omega/v + i delta.

// Complex wavenumber for speed v (m/s) and attenuation alpha (dB/wavelength):
// delta = (ln 10 / 20) alpha / lambda nepers per metre, lambda = 2 pi v / omega.
Cd wavenumber(double v, double alpha, double omega) {
  const double lambda = 2.0 * kPiD * v / omega;
  return {omega / v, std::log(10.0) / 20.0 * alpha / lambda};
}

// Vertical wavenumber in the seabed on the physical sheet: Im kz >= 0, and
// kz > 0 when real.
Cd vertical_wavenumber(Cd k, double kx) {
  Cd kz = std::sqrt(k * k - kx * kx);
  if (kz.imag() < 0.0 || (kz.imag() == 0.0 && kz.real() < 0.0)) kz = -kz;
  return kz;
}

// Rayleigh coefficient of a fluid half-space (Brekhovskikh, Waves in Layered
// Media; Jensen et al., Computational Ocean Acoustics, ch. 1), grazing angle
// theta in the water.
Cd rayleigh(double rho_b, double cp, double alpha_p, double theta, double omega) {
  const double kx = omega * std::cos(theta) / kC;
  const double kzw = omega * std::sin(theta) / kC;
  const Cd kzp = vertical_wavenumber(wavenumber(cp, alpha_p, omega), kx);
  const double rho_w = kRhoW;
  return (rho_b * kzw - rho_w * kzp) / (rho_b * kzw + rho_w * kzp);
}

// Fluid over an elastic solid in impedance form (Brekhovskikh & Lysanov,
// Fundamentals of Ocean Acoustics): R = (Zp cos^2 2ts + Zs sin^2 2ts - Zw) /
// (... + Zw), Z = rho v / cos t with angles t from the normal, here written
// with the (complex) angle cosines cos t = kz / k.
Cd fluid_solid(double rho_b, double cp, double cs, double alpha_p, double alpha_s, double theta,
               double omega) {
  const double kx = omega * std::cos(theta) / kC;
  const double kzw = omega * std::sin(theta) / kC;
  const Cd kp = wavenumber(cp, alpha_p, omega);
  const Cd ks = wavenumber(cs, alpha_s, omega);
  const Cd kzp = vertical_wavenumber(kp, kx);
  const Cd kzs = vertical_wavenumber(ks, kx);
  const Cd zp = rho_b * (omega / kp) / (kzp / kp);
  const Cd zs = rho_b * (omega / ks) / (kzs / ks);
  const double zw = kRhoW * kC / (kzw * kC / omega);
  const Cd sin_ts = kx / ks, cos_ts = kzs / ks;
  const Cd cos_2ts = 1.0 - 2.0 * sin_ts * sin_ts;
  const Cd sin_2ts = 2.0 * sin_ts * cos_ts;
  const Cd z = zp * cos_2ts * cos_2ts + zs * sin_2ts * sin_2ts;
  return (z - zw) / (z + zw);
}

// ---- Geometry --------------------------------------------------------------

struct Bounce {
  Vec3 slowness;
  Vec3 normal;
};

double deg(double d) { return d * kPiD / 180.0; }

// Downgoing ray at grazing angle theta and azimuth phi onto a flat seabed
// (normal +z). The slowness is 2% long, as an integrated ray's may drift.
Bounce flat_bounce(double theta, double phi = deg(30.0)) {
  const double s = 1.02 / kC;
  return {{float(s * std::cos(theta) * std::sin(phi)), float(s * std::cos(theta) * std::cos(phi)),
           float(s * std::sin(theta))},
          {0.0f, 0.0f, 1.0f}};
}

BottomModel acoustic(float cp, float rho, float alpha_p) {
  return {BottomKind::Acoustic, cp, rho, alpha_p, 0.0f, 0.0f};
}
BottomModel elastic(float cp, float cs, float rho, float alpha_p, float alpha_s) {
  return {BottomKind::Elastic, cp, cs, rho, alpha_p, alpha_s};
}

Complex32 coefficient(const BottomModel& b, const Bounce& g, float omega = kOmega) {
  return bottom_reflection_coefficient(b, kRhoW, kC, g.slowness, g.normal, omega);
}

double distance(Complex32 a, Cd b) { return std::abs(Cd(a.re, a.im) - b); }
double distance(Complex32 a, Complex32 b) { return std::abs(Cd(a.re - b.re, a.im - b.im)); }

// Grazing angles from near 0 to 90 deg; the cases below keep their critical
// angles clear of these, where R changes fastest and float rounding of the
// vertical wavenumbers is amplified.
constexpr std::array kGrazingDeg{0.5, 2.0, 5.0, 10.0, 15.0, 25.0, 35.0,
                                 45.0, 55.0, 65.0, 75.0, 85.0, 90.0};

// ---- Fluid seabed ------------------------------------------------------------

struct FluidCase {
  const char* name;
  float cp, rho, alpha_p;
};

void PrintTo(const FluidCase& c, std::ostream* os) { *os << c.name; }

class FluidSeabed : public testing::TestWithParam<FluidCase> {};

TEST_P(FluidSeabed, MatchesRayleigh) {
  const FluidCase& p = GetParam();
  const BottomModel b = acoustic(p.cp, p.rho, p.alpha_p);
  for (double theta_deg : kGrazingDeg) {
    SCOPED_TRACE(theta_deg);
    const Cd want = rayleigh(p.rho, p.cp, p.alpha_p, deg(theta_deg), kOmega);
    const Complex32 got = coefficient(b, flat_bounce(deg(theta_deg)));
    EXPECT_LT(distance(got, want), 1e-6) << got << " vs " << want;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Seabeds, FluidSeabed,
    testing::Values(FluidCase{"SandLossless", 1650.0f, 1.9f, 0.0f},  // critical 24.6 deg
                    FluidCase{"SandLossy", 1650.0f, 1.9f, 0.8f},
                    FluidCase{"RockLossless", 3000.0f, 2.5f, 0.0f},  // critical 60 deg
                    FluidCase{"SlowSiltLossy", 1450.0f, 1.3f, 0.3f},  // no critical angle
                    FluidCase{"LightFastLossless", 1700.0f, 0.8f, 0.0f}),
    [](const testing::TestParamInfo<FluidCase>& c) { return std::string(c.param.name); });

// Beyond the critical angle of a lossless seabed the transmitted wave is
// e^{-kappa z} and |R| = 1 with R = (rho_b kzw - i rho_w kappa) /
// (rho_b kzw + i rho_w kappa), phase -2 atan(rho_w kappa / (rho_b kzw)):
// negative for the e^{+i omega T} phase convention. Attenuation removes energy.
TEST(FluidSeabedTotalReflection, UnitMagnitudeWithDecayingWavePhase) {
  const float cp = 1650.0f, rho = 1.9f;
  for (double theta_deg : {0.5, 5.0, 12.0, 20.0, 23.5}) {
    SCOPED_TRACE(theta_deg);
    const double theta = deg(theta_deg);
    const double kappa = std::sqrt(std::pow(std::cos(theta) / kC, 2) - std::pow(1.0 / cp, 2));
    const double phase = -2.0 * std::atan(kRhoW * kappa / (rho * std::sin(theta) / kC));
    const Complex32 r = coefficient(acoustic(cp, rho, 0.0f), flat_bounce(theta));
    EXPECT_NEAR(std::hypot(r.re, r.im), 1.0, 1e-6);
    EXPECT_NEAR(std::atan2(r.im, r.re), phase, 2e-5);
    const Complex32 lossy = coefficient(acoustic(cp, rho, 0.5f), flat_bounce(theta));
    EXPECT_LT(std::hypot(lossy.re, lossy.im), 1.0 - 1e-4);
  }
}

// An attenuation that tends to zero must give the lossless coefficient: the
// lossy vertical wavenumber approaches the decaying evanescent branch, so the
// lossless one has to sit on it as well.
TEST(BottomReflection, ContinuousAsAttenuationVanishesInTotalReflection) {
  struct Case {
    const char* name;
    double theta_deg;
    BottomModel lossless;
    BottomModel with_loss;  // the same seabed with some attenuation alpha0
  };
  const Case cases[] = {
      {"fluid", 15.0, acoustic(1650.0f, 1.9f, 0.0f), acoustic(1650.0f, 1.9f, 1.0f)},
      // Shear 1700 m/s (critical 28 deg), compressional 3000 m/s (60 deg).
      {"elastic, both evanescent", 20.0, elastic(3000.0f, 1700.0f, 2.5f, 0.0f, 0.0f),
       elastic(3000.0f, 1700.0f, 2.5f, 1.0f, 1.0f)},
      {"elastic, p evanescent, shear lossy", 40.0, elastic(3000.0f, 1700.0f, 2.5f, 0.0f, 0.0f),
       elastic(3000.0f, 1700.0f, 2.5f, 0.0f, 1.0f)},
      {"elastic, p evanescent, p lossy", 40.0, elastic(3000.0f, 1700.0f, 2.5f, 0.0f, 0.0f),
       elastic(3000.0f, 1700.0f, 2.5f, 1.0f, 0.0f)},
      {"elastic, slow shear", 15.0, elastic(1700.0f, 400.0f, 1.9f, 0.0f, 0.0f),
       elastic(1700.0f, 400.0f, 1.9f, 1.0f, 1.0f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bounce g = flat_bounce(deg(c.theta_deg));
    const Complex32 r0 = coefficient(c.lossless, g);
    double previous = 1.0;
    for (float scale : {1e-1f, 1e-2f, 1e-3f}) {
      BottomModel b = c.with_loss;
      if (b.kind == BottomKind::Acoustic) {
        b.f3 *= scale;
      } else {
        b.f4 *= scale;
        b.f5 *= scale;
      }
      const double gap = distance(coefficient(b, g), r0);
      EXPECT_LT(gap, 0.5 * scale) << scale;  // R is smooth in alpha: gap ~ alpha
      EXPECT_LT(gap, previous);
      previous = gap;
    }
  }
}

TEST(FluidSeabed, IdenticalToWaterReflectsNothing) {
  const BottomModel b = acoustic(kC, kRhoW, 0.0f);
  for (double theta_deg : kGrazingDeg) {
    SCOPED_TRACE(theta_deg);
    // Float rounding of kx^2 - k^2 is amplified by 1/sin^2 at grazing incidence.
    const double tol = 1e-6 / std::pow(std::sin(deg(theta_deg)), 2);
    const Complex32 r = coefficient(b, flat_bounce(deg(theta_deg)));
    EXPECT_LT(std::hypot(r.re, r.im), tol) << r;
  }
}

TEST(FluidSeabed, NormalIncidenceIsTheImpedanceContrast) {
  const std::array seabeds{acoustic(1650.0f, 1.9f, 0.0f), acoustic(1450.0f, 1.3f, 0.0f),
                           acoustic(1400.0f, 0.9f, 0.0f)};
  for (const BottomModel& b : seabeds) {
    SCOPED_TRACE(b.f1);
    const double want = (b.f2 * b.f1 - kRhoW * kC) / (b.f2 * b.f1 + kRhoW * kC);
    const Complex32 r = coefficient(b, {{0.0f, 0.0f, 1.0f / kC}, {0.0f, 0.0f, 1.0f}});
    EXPECT_NEAR(r.re, want, 1e-6);
    EXPECT_NEAR(r.im, 0.0, 1e-6);
  }
}

// ---- Elastic seabed ----------------------------------------------------------

struct ElasticCase {
  const char* name;
  float cp, cs, rho, alpha_p, alpha_s;
};

void PrintTo(const ElasticCase& c, std::ostream* os) { *os << c.name; }

class ElasticSeabed : public testing::TestWithParam<ElasticCase> {};

TEST_P(ElasticSeabed, MatchesFluidSolidCoefficient) {
  const ElasticCase& p = GetParam();
  const BottomModel b = elastic(p.cp, p.cs, p.rho, p.alpha_p, p.alpha_s);
  for (double theta_deg : kGrazingDeg) {
    SCOPED_TRACE(theta_deg);
    const Cd want = fluid_solid(p.rho, p.cp, p.cs, p.alpha_p, p.alpha_s, deg(theta_deg), kOmega);
    const Complex32 got = coefficient(b, flat_bounce(deg(theta_deg)));
    // Looser than the fluid case: a few degrees from the shear critical angle
    // kzs^2 is a small difference of float squares.
    EXPECT_LT(distance(got, want), 1e-5) << got << " vs " << want;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Seabeds, ElasticSeabed,
    testing::Values(
        // Shear slower than the water: the shear wave always propagates.
        ElasticCase{"ChalkSlowShear", 2400.0f, 1000.0f, 2.2f, 0.0f, 0.0f},
        ElasticCase{"ChalkSlowShearLossy", 2400.0f, 1000.0f, 2.2f, 0.2f, 0.5f},
        // Shear faster than the water: evanescent below 28 deg.
        ElasticCase{"BasaltLossless", 3000.0f, 1700.0f, 2.5f, 0.0f, 0.0f},
        ElasticCase{"BasaltLossy", 3000.0f, 1700.0f, 2.5f, 0.1f, 0.2f},
        ElasticCase{"BasaltShearLossOnly", 3000.0f, 1700.0f, 2.5f, 0.0f, 0.3f}),
    [](const testing::TestParamInfo<ElasticCase>& c) { return std::string(c.param.name); });

// A solid whose shear speed tends to zero becomes a fluid: E -> ks^4 and the
// fluid-solid coefficient -> Rayleigh, with a gap of order (cs / c)^2.
TEST(ElasticSeabed, TendsToFluidAsShearSpeedVanishes) {
  for (double theta_deg : {2.0, 15.0, 45.0, 80.0}) {
    SCOPED_TRACE(theta_deg);
    const Bounce g = flat_bounce(deg(theta_deg));
    for (float alpha_p : {0.0f, 0.5f}) {
      const Complex32 fluid = coefficient(acoustic(1650.0f, 1.9f, alpha_p), g);
      double previous = 1.0;
      for (float cs : {100.0f, 10.0f, 1.0f}) {
        SCOPED_TRACE(cs);
        const BottomModel solid = elastic(1650.0f, cs, 1.9f, alpha_p, 0.0f);
        const double gap = distance(coefficient(solid, g), fluid);
        EXPECT_LT(gap, 8.0 * (cs / kC) * (cs / kC) + 1e-6);
        EXPECT_LT(gap, previous);
        previous = gap;
      }
    }
  }
}

// ---- Frequency and geometry invariances ------------------------------------------

const std::array kSeabeds{acoustic(1650.0f, 1.9f, 0.0f), acoustic(1650.0f, 1.9f, 0.8f),
                          elastic(3000.0f, 1700.0f, 2.5f, 0.1f, 0.2f),
                          elastic(2400.0f, 1000.0f, 2.2f, 0.0f, 0.0f)};

// Attenuation is per wavelength, so every wavenumber scales with |omega|.
// Sonar band, 1 Hz to 20 kHz: the unscaled elastic terms grow like omega^5
// and their quotient leaves the float range near 75 kHz.
TEST(BottomReflection, IndependentOfTheSizeOfOmega) {
  for (std::size_t i = 0; i < kSeabeds.size(); ++i) {
    for (double theta_deg : {3.0, 20.0, 50.0}) {
      SCOPED_TRACE(std::to_string(i) + " at " + std::to_string(theta_deg));
      const Bounce g = flat_bounce(deg(theta_deg));
      const Complex32 r = coefficient(kSeabeds[i], g);
      for (float omega : {6.2831855f, 6.2831855e2f, 6.2831855e3f, 1.2566371e5f}) {
        EXPECT_LT(distance(coefficient(kSeabeds[i], g, omega), r), 2e-6) << omega;
      }
    }
  }
}

// A high-frequency sonar over rock: the elastic terms grow like omega^5 and
// would overflow a plain float division; R must stay the frequency-independent
// value (attenuation per wavelength scales every wavenumber with omega).
TEST(ElasticSeabed, StaysFiniteAtSonarFrequencies) {
  const BottomModel rock = elastic(3000.0f, 1500.0f, 2.5f, 0.1f, 0.2f);
  for (double theta_deg : {5.0, 30.0, 80.0}) {
    SCOPED_TRACE(theta_deg);
    const Bounce g = flat_bounce(deg(theta_deg));
    const Complex32 reference = coefficient(rock, g, 6.2831855e3f);
    for (float omega : {6.2831855e5f, 6.2831855e6f}) {
      const Complex32 r = coefficient(rock, g, omega);
      EXPECT_TRUE(std::isfinite(r.re) && std::isfinite(r.im)) << omega;
      EXPECT_LT(distance(r, reference), 1e-5) << omega;
    }
  }
}

TEST(BottomReflection, NegativeOmegaGivesTheConjugate) {
  for (const BottomModel& b : kSeabeds) {
    for (double theta_deg : {3.0, 20.0, 50.0}) {
      const Bounce g = flat_bounce(deg(theta_deg));
      const Complex32 r = coefficient(b, g);
      EXPECT_EQ(coefficient(b, g, -kOmega), conj(r)) << theta_deg;
    }
  }
}

TEST(BottomReflection, DegenerateInputsGiveOne) {
  struct Case {
    const char* name;
    BottomModel bottom;
    Bounce bounce;
    float omega;
  };
  const Bounce g = flat_bounce(deg(20.0));
  const Case cases[] = {
      {"omega 0, fluid", kSeabeds[1], g, 0.0f},
      {"omega -0, elastic", kSeabeds[2], g, -0.0f},
      {"rigid", BottomModel{}, g, kOmega},
      {"rigid, negative omega", BottomModel{}, g, -kOmega},
      {"zero normal, fluid", kSeabeds[0], {g.slowness, {0.0f, 0.0f, 0.0f}}, kOmega},
      {"zero normal, elastic", kSeabeds[3], {g.slowness, {0.0f, 0.0f, 0.0f}}, kOmega},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(coefficient(c.bottom, c.bounce, c.omega), (Complex32{1.0f, 0.0f}));
  }
}

// Only the angle between the slowness and the normal matters: rotating the
// whole bounce (a sloping seabed) and lengthening the normal change nothing.
TEST(BottomReflection, SlopingSeabedMatchesEquivalentFlatGeometry) {
  // Rotation by 25 deg about the axis (1, 2, 0)/sqrt(5) (Rodrigues' formula).
  const double a = deg(25.0);
  const double ux = 1.0 / std::sqrt(5.0), uy = 2.0 / std::sqrt(5.0);
  const double co = std::cos(a), si = std::sin(a);
  const double m[3][3] = {{co + ux * ux * (1 - co), ux * uy * (1 - co), uy * si},
                          {ux * uy * (1 - co), co + uy * uy * (1 - co), -ux * si},
                          {-uy * si, ux * si, co}};
  auto rotate = [&](const Vec3& v, double length) {
    Vec3 out{};
    for (int r = 0; r < 3; ++r) {
      out[r] = float(length * (m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2]));
    }
    return out;
  };
  for (const BottomModel& b : kSeabeds) {
    for (double theta_deg : {3.0, 20.0, 50.0, 90.0}) {
      SCOPED_TRACE(theta_deg);
      const Bounce flat = flat_bounce(deg(theta_deg));
      const Bounce tilted{rotate(flat.slowness, 1.0), rotate(flat.normal, 3.0)};
      EXPECT_GT(std::fabs(tilted.normal[0]), 0.1f);
      EXPECT_LT(distance(coefficient(b, tilted), coefficient(b, flat)), 5e-6);
    }
  }
}

}  // namespace
}  // namespace velm
