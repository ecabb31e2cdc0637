// Arrival lists alone: the cost of one contribution, of merging two partial
// lists and of finishing them, and the memory of 100 000 receivers x 20
// arrivals at every stage.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "outputs/arrival_list.h"

namespace velm {
namespace {

constexpr std::uint64_t kFrequencies = 1;

// Contributions of `beams` beams at each receiver: neighbouring beams of
// `arrivals` path families, 0.1 ms apart within a family and 10 ms between
// families, with magnitudes falling by family.
std::vector<ArrivalContribution> contributions(std::uint64_t receivers, std::uint64_t arrivals,
                                               std::uint64_t beams,
                                               std::vector<Complex32>& amplitude_store) {
  amplitude_store.assign(receivers * beams * kFrequencies, Complex32{});
  std::vector<ArrivalContribution> out;
  out.reserve(receivers * beams);
  for (std::uint64_t b = 0; b < beams; ++b) {
    for (std::uint64_t r = 0; r < receivers; ++r) {
      const std::uint64_t family = b % arrivals;
      const std::uint64_t i = out.size();
      amplitude_store[i] = {1.0f / static_cast<float>(1 + family), 0.25f};
      ArrivalContribution c;
      c.receiver = r;
      c.launch_index = b;
      c.delay_s = 1.0f + 0.01f * static_cast<float>(family) + 1e-4f * static_cast<float>(b % 3);
      c.launch_direction = {0.0f, 1.0f, 0.0f};
      c.arrival_direction = {0.0f, 1.0f, 0.0f};
      c.surface_bounces = static_cast<std::uint32_t>(family % 4);
      c.bottom_bounces = static_cast<std::uint32_t>(family / 4);
      c.amplitude = {amplitude_store.data() + i * kFrequencies, kFrequencies};
      out.push_back(c);
    }
  }
  return out;
}

std::uint64_t lists_bytes(const ArrivalLists& lists) {
  std::uint64_t bytes = lists.block_of_receiver.capacity() * sizeof(std::uint64_t) +
                        lists.blocks.capacity() * sizeof(ArrivalBlock);
  for (const ArrivalBlock& b : lists.blocks) {
    bytes += b.bins.capacity() * sizeof(ArrivalBin) + b.amplitudes.capacity() * sizeof(Complex32);
  }
  return bytes;
}

// Time per contribution; the arg is the limit M, with 1.5 M families found
// so that full lists give way.
void BM_AddContribution(benchmark::State& state) {
  const auto max_arrivals = static_cast<std::uint64_t>(state.range(0));
  std::vector<Complex32> store;
  const auto cs = contributions(1000, max_arrivals + max_arrivals / 2 + 1, 60, store);
  for (auto _ : state) {
    ArrivalLists lists = make_arrival_lists(1000, kFrequencies, max_arrivals, 2.5e-3f);
    for (const ArrivalContribution& c : cs) add_contribution(lists, c);
    benchmark::DoNotOptimize(lists.blocks.data());
  }
  state.counters["contributions_per_s"] = benchmark::Counter(
      double(cs.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AddContribution)->Arg(1)->Arg(5)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond);

// 100 000 receivers x 20 arrivals: memory of the unfinished lists, of the
// finished table and of the result's typed arrays (the module's "arrivals"),
// and the time to merge two halves and finish.
void BM_HundredThousandReceivers(benchmark::State& state) {
  constexpr std::uint64_t kReceivers = 100000;
  constexpr std::uint64_t kArrivals = 20;
  std::vector<Complex32> store;
  const auto cs = contributions(kReceivers, kArrivals, 2 * kArrivals, store);
  std::uint64_t list_bytes = 0, table_bytes = 0, result_bytes = 0, arrivals = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ArrivalLists left = make_arrival_lists(kReceivers, kFrequencies, kArrivals, 2.5e-3f);
    ArrivalLists right = make_arrival_lists(kReceivers, kFrequencies, kArrivals, 2.5e-3f);
    for (std::uint64_t i = 0; i < cs.size(); ++i) add_contribution(i < cs.size() / 2 ? left : right, cs[i]);
    state.ResumeTiming();
    merge_arrival_lists(left, std::move(right));
    list_bytes = lists_bytes(left);
    ArrivalTable table = finish_arrival_lists(std::move(left));
    arrivals = table.arrivals.size();
    table_bytes = table.offset.capacity() * sizeof(std::uint64_t) +
                  table.arrivals.capacity() * sizeof(Arrival) +
                  table.amplitude.capacity() * sizeof(Complex32);
    // Per arrival: delay, 2 F amplitude parts and four angles as 4-byte
    // floats, two 4-byte bounce counts and an 8-byte launch index; per
    // receiver an 8-byte count.
    result_bytes = arrivals * (4 * (1 + 2 * kFrequencies + 4) + 2 * 4 + 8) + kReceivers * 8;
    benchmark::DoNotOptimize(table.arrivals.data());
  }
  state.counters["arrivals"] = double(arrivals);
  state.counters["lists_MB"] = double(list_bytes) / 1e6;
  state.counters["table_MB"] = double(table_bytes) / 1e6;
  state.counters["result_arrays_MB"] = double(result_bytes) / 1e6;
  // The same numbers as Python lists of float objects: 8-byte list slot plus
  // a 24-byte float (or int) object each.
  state.counters["as_python_lists_MB"] =
      double(arrivals * (1 + 2 * kFrequencies + 4 + 2 + 1) * 32 + kReceivers * 32) / 1e6;
}
BENCHMARK(BM_HundredThousandReceivers)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace velm
