#include "ssp/volume_absorption.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "core/fatal_error.h"

namespace velm {
namespace {

// Reference values evaluated in double precision from the published
// formulas, with the textbook anchors they reproduce: Thorp's absorption is
// about 0.07 dB/km at 1 kHz and 1.2 dB/km at 10 kHz; Francois-Garrison gives
// about 1 dB/km at 10 kHz in 4-degree Atlantic water at 1 km, and the boric
// acid term dominates below a few kHz.
struct ThorpCase {
  float frequency_hz;
  double db_per_km;
};

TEST(VolumeAbsorption, ThorpAgainstItsFormula) {
  constexpr std::array<ThorpCase, 4> kCases{{
      {100.0f, 0.0033 + 0.11 * 0.01 / 1.01 + 44.0 * 0.01 / 4100.01 + 3.0e-4 * 0.01},
      {1000.0f, 0.069329},
      {10000.0f, 1.189830},
      {50000.0f, 0.0033 + 0.11 * 2500.0 / 2501.0 + 44.0 * 2500.0 / 6600.0 + 3.0e-4 * 2500.0},
  }};
  for (const ThorpCase& c : kCases) {
    SCOPED_TRACE(c.frequency_hz);
    EXPECT_NEAR(thorp_db_per_km(c.frequency_hz), c.db_per_km, 2e-5 * c.db_per_km + 1e-6);
  }
}

struct FrancoisGarrisonCase {
  float frequency_hz, temperature_c, salinity_ppt, ph, depth_m;
  double db_per_km;
};

TEST(VolumeAbsorption, FrancoisGarrisonAgainstItsFormula) {
  // Both pure-water temperature branches, two depths and a fresh-water case
  // (no boric acid or magnesium sulphate: only the pure-water term remains).
  constexpr std::array<FrancoisGarrisonCase, 7> kCases{{
      {100.0f, 4.0f, 35.0f, 8.0f, 1000.0f, 0.00123801},
      {1000.0f, 4.0f, 35.0f, 8.0f, 1000.0f, 0.0610290},
      {10000.0f, 4.0f, 35.0f, 8.0f, 1000.0f, 1.00529},
      {100000.0f, 4.0f, 35.0f, 8.0f, 1000.0f, 24.0920},
      {10000.0f, 10.0f, 35.0f, 8.0f, 0.0f, 0.962637},
      {100000.0f, 10.0f, 35.0f, 8.0f, 0.0f, 33.6303},
      {100000.0f, 25.0f, 0.0f, 8.0f, 0.0f,
       (3.964e-4 - 1.146e-5 * 25 + 1.45e-7 * 625 - 6.5e-10 * 15625) * 1e4},
  }};
  for (const FrancoisGarrisonCase& c : kCases) {
    SCOPED_TRACE(c.frequency_hz);
    SCOPED_TRACE(c.temperature_c);
    EXPECT_NEAR(francois_garrison_db_per_km(c.frequency_hz, c.temperature_c, c.salinity_ppt, c.ph,
                                            c.depth_m),
                c.db_per_km, 1e-4 * c.db_per_km);
  }
}

TEST(VolumeAbsorption, FrancoisGarrisonAtDepthAgainstFisherSimmonsTable) {
  // Fisher and Simmons, "Sound absorption in sea water", J. Acoust. Soc. Am.
  // 62, 558 (1977), Table IV: 0.52 dB/km at 10 kHz in 35 ppt water at 5 deg C
  // under 500 atm (about 4900 m). An independent fit to the laboratory and
  // pressure data that Francois and Garrison later refitted together with
  // their ocean measurements; the published formulas differ by up to about
  // 10 % (the National Physical Laboratory's comparison), so that is the
  // tolerance. At this depth the magnesium-sulphate pressure factor is about
  // 0.5: a sign or power slip in either pressure correction misses by far more.
  const float db_per_km = francois_garrison_db_per_km(10000.0f, 5.0f, 35.0f, 8.0f, 4900.0f);
  EXPECT_NEAR(db_per_km, 0.52f, 0.10f * 0.52f);
}

TEST(VolumeAbsorption, AttenuationPerFrequencyInNepersPerMetre) {
  EXPECT_TRUE(volume_attenuation_np_per_m(Absorption{}, {100.0f, 1000.0f}).empty());
  const std::vector<float> thorp =
      volume_attenuation_np_per_m(Absorption{AbsorptionModel::thorp}, {1000.0f, 10000.0f});
  ASSERT_EQ(thorp.size(), 2u);
  // 1 dB/km of amplitude is ln(10) / 20 / 1000 Np/m.
  EXPECT_NEAR(thorp[1], 1.189830 * std::log(10.0) / 20.0 / 1000.0, 1e-9);
  EXPECT_FLOAT_EQ(std::exp(-thorp[1] * 1000.0f), std::pow(10.0f, -1.189830f / 20.0f));
  const Absorption fg{AbsorptionModel::francois_garrison, 4.0f, 35.0f, 8.0f, 1000.0f};
  EXPECT_FLOAT_EQ(
      volume_attenuation_np_per_m(fg, {10000.0f})[0],
      db_per_km_to_np_per_m(francois_garrison_db_per_km(10000.0f, 4.0f, 35.0f, 8.0f, 1000.0f)));
  EXPECT_THROW(volume_attenuation_np_per_m(Absorption{AbsorptionModel::francois_garrison}, {1.0f}),
               FatalError);
}

}  // namespace
}  // namespace velm
