// Micro-benchmarks of the sound-speed field: the build of a realistic grid
// and sample_at, the tracer's hottest call, against a per-grid interpolation
// of the same ten grids (the layout the interleaved node values replace).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ssp/sampling.h"
#include "ssp/sound_speed_field.h"

namespace velm {
namespace {

// A range-dependent Munk-like profile on an nx x ny x nz grid, 50 m
// horizontal and 50 m vertical spacing.
SoundSpeed munk_like(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz) {
  SoundSpeed ssp;
  for (std::uint64_t i = 0; i < nx; ++i) ssp.x_ssp_m.push_back(50.0f * static_cast<float>(i));
  for (std::uint64_t j = 0; j < ny; ++j) ssp.y_ssp_m.push_back(50.0f * static_cast<float>(j));
  for (std::uint64_t k = 0; k < nz; ++k) ssp.z_ssp_m.push_back(50.0f * static_cast<float>(k));
  ssp.c_m_s.reserve(nx * ny * nz);
  for (std::uint64_t i = 0; i < nx; ++i) {
    for (std::uint64_t j = 0; j < ny; ++j) {
      for (std::uint64_t k = 0; k < nz; ++k) {
        const float z = ssp.z_ssp_m[k];
        const float eta = 2.0f * (z - 1300.0f) / 1300.0f;
        const float range_term = 0.001f * ssp.x_ssp_m[i] - 0.0005f * ssp.y_ssp_m[j];
        ssp.c_m_s.push_back(1500.0f * (1.0f + 0.00737f * (eta - 1.0f + std::exp(-eta))) +
                            range_term);
      }
    }
  }
  return ssp;
}

// Points along a slanted straight ray with a step of a fifth of a cell, so
// the hint moves by at most one node per axis between samples, as in tracing.
std::vector<Vec3> ray_points(const SoundSpeedField& field, std::uint64_t count) {
  std::vector<Vec3> points;
  points.reserve(count);
  const float x_end = field.x_ssp_m.back();
  const float y_end = field.y_ssp_m.back();
  const float z_end = field.z_ssp_m.back();
  Vec3 p = {1.0f, 2.0f, 3.0f};
  Vec3 d = {8.0f, 5.0f, 3.0f};
  for (std::uint64_t s = 0; s < count; ++s) {
    points.push_back(p);
    const float limits[3] = {x_end, y_end, z_end};
    for (int a = 0; a < 3; ++a) {
      p[a] += d[a];
      if (p[a] < 0.0f || p[a] > limits[a]) {
        d[a] = -d[a];
        p[a] += 2.0f * d[a];
      }
    }
  }
  return points;
}

const SoundSpeedField& shared_field() {
  static const SoundSpeedField field = build_sound_speed_field(munk_like(200, 200, 100));
  return field;
}

void BM_BuildField_200x200x100(benchmark::State& state) {
  const SoundSpeed ssp = munk_like(200, 200, 100);
  for (auto _ : state) {
    SoundSpeedField field = build_sound_speed_field(ssp);
    benchmark::DoNotOptimize(field.nodes.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ssp.c_m_s.size()));
}
BENCHMARK(BM_BuildField_200x200x100)->Unit(benchmark::kMillisecond);

void BM_SampleAt(benchmark::State& state) {
  const SoundSpeedField& field = shared_field();
  const std::vector<Vec3> points = ray_points(field, 1 << 16);
  GridCell cell = locate_cell(field, points[0]);
  for (auto _ : state) {
    for (const Vec3& p : points) benchmark::DoNotOptimize(sample_at(field, p, cell));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points.size()));
}
BENCHMARK(BM_SampleAt);

// The same sample read from the ten separate grids, for the layout ratio.
SoundSpeedSample sample_per_grid(const SoundSpeedField& field, const Vec3& p, GridCell& cell) {
  const CellWeights w = interpolation_weights(field, p, cell);
  const Grid3* grids[10] = {&field.c,       &field.dc_dx,    &field.dc_dy,    &field.dc_dz,
                            &field.d2c_dx2, &field.d2c_dy2,  &field.d2c_dz2,  &field.d2c_dxdy,
                            &field.d2c_dxdz, &field.d2c_dydz};
  const float wx[2] = {w.wx0, w.wx1};
  const float wy[2] = {w.wy0, w.wy1};
  const float wz[2] = {w.wz0, w.wz1};
  float out[10];
  for (int q = 0; q < 10; ++q) {
    float sum = 0.0f;
    for (std::uint64_t i = 0; i < 2; ++i)
      for (std::uint64_t j = 0; j < 2; ++j)
        for (std::uint64_t k = 0; k < 2; ++k)
          sum += ((wx[i] * wy[j]) * wz[k]) *
                 (*grids[q])(w.cell.ix + i, w.cell.iy + j, w.cell.iz + k);
    out[q] = sum;
  }
  return {out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7], out[8], out[9]};
}

// A 20 x 20 x 10 field (160 kB of node values) stays in cache: the cost of
// the walk and the arithmetic alone.
void BM_SampleAtCachedField(benchmark::State& state) {
  static const SoundSpeedField field = build_sound_speed_field(munk_like(20, 20, 10));
  const std::vector<Vec3> points = ray_points(field, 1 << 16);
  GridCell cell = locate_cell(field, points[0]);
  for (auto _ : state) {
    for (const Vec3& p : points) benchmark::DoNotOptimize(sample_at(field, p, cell));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points.size()));
}
BENCHMARK(BM_SampleAtCachedField);

void BM_SamplePerGridReference(benchmark::State& state) {
  const SoundSpeedField& field = shared_field();
  const std::vector<Vec3> points = ray_points(field, 1 << 16);
  GridCell cell = locate_cell(field, points[0]);
  for (auto _ : state) {
    for (const Vec3& p : points) benchmark::DoNotOptimize(sample_per_grid(field, p, cell));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points.size()));
}
BENCHMARK(BM_SamplePerGridReference);

void BM_SoundSpeedAt(benchmark::State& state) {
  const SoundSpeedField& field = shared_field();
  const std::vector<Vec3> points = ray_points(field, 1 << 16);
  GridCell cell = locate_cell(field, points[0]);
  for (auto _ : state) {
    for (const Vec3& p : points) benchmark::DoNotOptimize(sound_speed_at(field, p, cell));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points.size()));
}
BENCHMARK(BM_SoundSpeedAt);

}  // namespace
}  // namespace velm
