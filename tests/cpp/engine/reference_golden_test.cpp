// Bit-identity of whole runs: the coarsened reference cases must give exactly
// the delays, amplitudes, pressures and ray paths recorded below. They pin the
// engine's arithmetic, so a change meant only to make it faster that alters a
// single rounding anywhere (an operation reordered, a contraction, a cached
// value computed differently) fails here. A deliberate change of results must
// record new digests (the failure message prints them) and say why.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <sstream>

#include <tbb/task_arena.h>

#include "engine/simulate.h"
#include "support/reference_cases.h"
#include "support/test_support.h"

namespace velm {
namespace {

using reference_cases::Case;
using reference_cases::Size;
using test_support::amplitude_of;
using test_support::delay_of;
using test_support::pressure_of;

// FNV-1a over the bit patterns of a run of floats, in order.
class Digest {
 public:
  void add(const float* v, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, &v[i], sizeof bits);
      for (int b = 0; b < 4; ++b) {
        hash_ ^= (bits >> (8 * b)) & 0xffu;
        hash_ *= 0x100000001b3ull;
      }
    }
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

struct Digests {
  std::uint64_t delay, amplitude, pressure, paths;
  bool operator==(const Digests&) const = default;
};

std::string hex(std::uint64_t v) {
  std::ostringstream os;
  os << "0x" << std::hex << std::setw(16) << std::setfill('0') << v << "ull";
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const Digests& d) {
  return os << "{" << hex(d.delay) << ", " << hex(d.amplitude) << ", " << hex(d.pressure) << ", "
            << hex(d.paths) << "}";
}

struct GoldenCase {
  Case c;
  int workers;
  // Under paraxial_time: curvature delays, the round window and the beam's
  // images in the surface and the seabed.
  bool paraxial;
  // Receivers with an arrival, so a run that reaches nothing cannot pass.
  std::uint64_t reached;
  Digests expected;
};

void PrintTo(const GoldenCase& g, std::ostream* os) {
  *os << reference_cases::case_name(g.c) << (g.paraxial ? " paraxial" : "") << " on "
      << g.workers << " workers";
}

std::string case_id(const ::testing::TestParamInfo<GoldenCase>& info) {
  return std::string(reference_cases::case_name(info.param.c)) +
         (info.param.paraxial ? "_paraxial_" : "_") + std::to_string(info.param.workers) +
         "_workers";
}

class ReferenceGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(ReferenceGolden, ResultsRepeatBitForBit) {
  const GoldenCase& g = GetParam();
  SimulationConfig config = reference_cases::reference_case(g.c, Size::golden);
  config.beam.store_ray_paths = true;
  config.beam.paraxial_time = g.paraxial;
  tbb::task_arena pool(g.workers);
  const SimulationResult result = simulate(config, pool);

  Digest delay, amplitude, pressure, paths;
  const FieldAccumulator& f = result.field;
  delay.add(delay_of(f).data(), delay_of(f).size());
  amplitude.add(amplitude_of(f).data(), amplitude_of(f).size());
  pressure.add(reinterpret_cast<const float*>(pressure_of(f).data()), 2 * pressure_of(f).size());
  for (const RayPath& path : *result.ray_paths) {
    for (const Vec3& p : path) paths.add(p.data(), 3);
  }
  std::uint64_t reached = 0;
  for (std::uint64_t i = 0; i < delay_of(f).size(); ++i) {
    reached += std::isfinite(delay_of(f).flat(i));
  }

  EXPECT_EQ(reached, g.reached);
  EXPECT_EQ((Digests{delay.value(), amplitude.value(), pressure.value(), paths.value()}),
            g.expected);
}

// Nothing depends on the number of workers: the fan is cut into the same
// chunks and merged in the same grouping for every pool, and one order
// (delay, |A|, launch index) settles exact ties of the earliest arrival inside
// and across chunks.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReferenceGolden,
    ::testing::Values(
        GoldenCase{Case::freefield, 1, false, 110,
                   {0x6db02d9287636cdfull, 0xe57a4525d484c45aull,
                    0xd551607e9d8ee3ffull, 0xf2028e24940dfc0dull}},
        GoldenCase{Case::freefield, 2, false, 110,
                   {0x6db02d9287636cdfull, 0xe57a4525d484c45aull,
                    0xd551607e9d8ee3ffull, 0xf2028e24940dfc0dull}},
        GoldenCase{Case::lloyd, 1, false, 234,
                   {0x12f0a88a4dae1469ull, 0xbfa6a33384e62fd5ull,
                    0xa01c089e27d87475ull, 0x155768cca9b7bd9aull}},
        GoldenCase{Case::lloyd, 2, false, 234,
                   {0x12f0a88a4dae1469ull, 0xbfa6a33384e62fd5ull,
                    0xa01c089e27d87475ull, 0x155768cca9b7bd9aull}},
        GoldenCase{Case::shelf, 1, false, 7710,
                   {0x476bca517067879cull, 0x1befa74be10b0127ull,
                    0x766e0e614e3a425cull, 0x4c193c275cd47a5eull}},
        GoldenCase{Case::shelf, 2, false, 7710,
                   {0x476bca517067879cull, 0x1befa74be10b0127ull,
                    0x766e0e614e3a425cull, 0x4c193c275cd47a5eull}},
        GoldenCase{Case::wedge, 1, false, 151,
                   {0x56f4d6b76cf01fa7ull, 0x7492e1588fcddbddull,
                    0x6de25e11451a4fbeull, 0x2825d7c3666a02e9ull}},
        GoldenCase{Case::wedge, 2, false, 151,
                   {0x56f4d6b76cf01fa7ull, 0x7492e1588fcddbddull,
                    0x6de25e11451a4fbeull, 0x2825d7c3666a02e9ull}},
        GoldenCase{Case::lloyd, 1, true, 234,
                   {0x5757d275d00da166ull, 0xbfa6a33384e62fd5ull,
                    0x8d7a503959c57637ull, 0x155768cca9b7bd9aull}},
        GoldenCase{Case::shelf, 1, true, 7710,
                   {0x594b7b4af04d2612ull, 0xa915ce445c2eb54cull,
                    0x7740e73fa9e053deull, 0x4c193c275cd47a5eull}},
        GoldenCase{Case::wedge, 1, true, 151,
                   {0xfd55b91de61d9010ull, 0xb50d47436e47baa2ull,
                    0x367ab8d93fdc770full, 0x2825d7c3666a02e9ull}}),
    case_id);

}  // namespace
}  // namespace velm
