// Throughput of the reference cases: whole runs on 1 and 2 workers (wall
// clock, interleaved), then one instrumented single-thread pass that splits
// the time into tracing, beam sum and merge and counts rays, steps and
// accepted contributions.
//
//   velm_reference_cases [--size golden|bench|full] [--repeat N] [--no-phases]
//                        [--workers 1,2] [case ...]
//
// Wall-clock figures on a shared machine are noisy: compare builds by running
// both in one sitting and reading ratios. While other processes hold the
// cores, the speed-up from the busiest thread's CPU time still shows how
// evenly the workers shared the run (within a few per cent: thread clocks
// and repeated runs scatter).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

#include "beam/beam_influence.h"
#include "bty/bathymetry_surface.h"
#include "engine/run_chunks.h"
#include "engine/simulate.h"
#include "rays/trace_ray.h"
#include "ssp/sound_speed_field.h"
#include "support/reference_cases.h"

namespace velm {
namespace {

using Clock = std::chrono::steady_clock;
using reference_cases::Case;
using reference_cases::Size;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One chunk's single-thread time in its two per-ray phases.
struct ChunkCost {
  double tracing = 0.0, beam_sum = 0.0;
};

struct Phases {
  std::uint64_t rays = 0, steps = 0, contributions = 0, tested = 0;
  double tracing = 0.0, beam_sum = 0.0, merge = 0.0;
  std::vector<ChunkCost> chunks;
};

// Speed-up of two workers with these chunks on an otherwise idle machine,
// from their single-thread costs. Whole chunks, one worker each: the
// reduction hands each worker one half of the chunks in order, and a worker
// out of its own takes the other's last unstarted one. Rays traced by any
// worker: a bound, as neither worker can finish before the largest beam sum
// of a chunk (which follows launch order) nor both before half of the total.
double two_worker_speedup(const std::vector<ChunkCost>& chunks, bool whole_chunks) {
  double total = 0.0, serial = 0.0;
  for (const ChunkCost& c : chunks) {
    total += c.tracing + c.beam_sum;
    serial = std::max(serial, c.beam_sum);
  }
  if (!whole_chunks) return total / std::max(serial, total / 2.0);
  std::deque<double> own[2];
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    own[2 * k < chunks.size() ? 0 : 1].push_back(chunks[k].tracing + chunks[k].beam_sum);
  }
  double busy_until[2] = {0.0, 0.0};
  for (;;) {
    const int w = busy_until[0] <= busy_until[1] ? 0 : 1;
    const bool steals = own[w].empty();
    std::deque<double>& from = own[steals ? 1 - w : w];
    if (from.empty()) break;
    busy_until[w] += steals ? from.back() : from.front();
    if (steals) {
      from.pop_back();
    } else {
      from.pop_front();
    }
  }
  return total / std::max({busy_until[0], busy_until[1], 1e-300});
}

// The run of simulate() done by hand on one thread, with the chunks it would
// use on two workers, timing each phase.
Phases instrumented_run(const SimulationConfig& config) {
  const FanGeometry geometry = fan_geometry(config.source);
  const SoundSpeedField ssp = build_sound_speed_field(config.ssp);
  const BathymetrySurface bty = build_bathymetry_surface(config.bathymetry);
  const std::vector<float> omega = angular_frequencies(config.source.freq_hz);
  const LaunchFan fan = build_launch_fan(geometry);
  const ReceiverIndex index = build_receiver_index(build_receiver_set(config.receivers));
  const std::uint64_t chunk = chunk_size_for(fan.size());

  Phases ph;
  InfluenceCounters counters;
  PartialResult total = empty_partial(config);
  RayTrace trace;
  for (std::uint64_t first = 0; first < fan.size(); first += chunk) {
    PartialResult part = empty_partial(config);
    const ChunkCost before{ph.tracing, ph.beam_sum};
    for (std::uint64_t i = first; i < std::min<std::uint64_t>(first + chunk, fan.size()); ++i) {
      const LaunchPair& ray = fan[i];
      const auto t0 = Clock::now();
      trace_ray(ray.azimuth, ray.elevation, config, ssp, bty, trace);
      const auto t1 = Clock::now();
      accumulate_ray_influence(trace, part.field, bty, RayLaunch{i, ray.azimuth, ray.elevation},
                               geometry.azimuth_spacing_rad, geometry.elevation_spacing_rad, omega,
                               index, &counters);
      ph.beam_sum += seconds_since(t1);
      ph.tracing += std::chrono::duration<double>(t1 - t0).count();
      ph.steps += trace.size() - 1;
    }
    ph.chunks.push_back({ph.tracing - before.tracing, ph.beam_sum - before.beam_sum});
    const auto t0 = Clock::now();
    merge_partials(total, std::move(part));
    ph.merge += seconds_since(t0);
  }
  ph.rays = fan.size();
  ph.contributions = counters.accepted;
  ph.tested = counters.tested;
  return ph;
}

struct RunTime {
  double wall = 1e300;
  double cpu = 1e300;  // all threads of the process; less disturbed by other load
  // CPU time of the busiest thread while in the pool: on an idle machine the
  // run lasts at least this long, and about this long when the threads never
  // wait for each other, so cpu of one worker over it estimates the speed-up
  // even when other processes hold the cores.
  double busiest = 1e300;
};

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// CPU time each thread spends inside one arena, summed over its visits.
class ThreadCpuInArena : public tbb::task_scheduler_observer {
 public:
  explicit ThreadCpuInArena(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) {
    observe(true);
  }
  ~ThreadCpuInArena() override { observe(false); }
  void on_scheduler_entry(bool) override { entered_ = thread_cpu_seconds(); }
  void on_scheduler_exit(bool) override {
    const double spent = thread_cpu_seconds() - entered_;
    std::lock_guard lock(mutex_);
    seconds_[std::this_thread::get_id()] += spent;
  }
  double busiest() {
    std::lock_guard lock(mutex_);
    double most = 0.0;
    for (const auto& entry : seconds_) most = std::max(most, entry.second);
    return most;
  }

 private:
  static thread_local double entered_;
  std::mutex mutex_;
  std::map<std::thread::id, double> seconds_;
};
thread_local double ThreadCpuInArena::entered_ = 0.0;

RunTime timed_run(const SimulationConfig& config, tbb::task_arena& pool) {
  ThreadCpuInArena threads(pool);
  const std::clock_t c0 = std::clock();
  const auto t0 = Clock::now();
  const SimulationResult result = simulate(config, pool);
  RunTime t{seconds_since(t0), double(std::clock() - c0) / CLOCKS_PER_SEC, 0.0};
  // Workers report their exit once they find no more work; wait for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  t.busiest = threads.busiest();
  if (result.field.outputs.empty()) std::printf("(empty result)\n");
  return t;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: velm_reference_cases [--size golden|bench|full] [--repeat N] "
               "[--no-phases] [--workers 1,2] "
               "[freefield|lloyd|shelf|wedge|munk|refracting_shelf|surface_duct ...]\n");
  std::exit(2);
}

int run(int argc, char** argv) {
  Size size = Size::bench;
  int repeat = 1;
  bool phases = true;
  std::vector<int> workers = {1, 2};
  std::vector<Case> cases;
  std::vector<Case> every_case(reference_cases::kAllCases.begin(),
                               reference_cases::kAllCases.end());
  every_case.insert(every_case.end(), reference_cases::kRefractingCases.begin(),
                    reference_cases::kRefractingCases.end());
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) {
      const std::string v = argv[++i];
      if (v == "golden") size = Size::golden;
      else if (v == "bench") size = Size::bench;
      else if (v == "full") size = Size::full;
      else usage();
    } else if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--no-phases") {
      phases = false;
    } else if (a == "--workers" && i + 1 < argc) {
      workers.clear();
      for (const char* p = argv[++i]; *p;) {
        workers.push_back(std::max(1, std::atoi(p)));
        p = std::strchr(p, ',');
        if (!p) break;
        ++p;
      }
    } else {
      const auto named = std::find_if(every_case.begin(), every_case.end(), [&](Case c) {
        return a == reference_cases::case_name(c);
      });
      if (named == every_case.end()) usage();
      cases.push_back(*named);
    }
  }
  if (cases.empty()) cases = every_case;

  std::vector<std::unique_ptr<tbb::task_arena>> pools;
  for (int w : workers) pools.push_back(std::make_unique<tbb::task_arena>(w));

  std::printf("size %s\n", reference_cases::size_name(size));
  for (Case c : cases) {
    const SimulationConfig config = reference_cases::reference_case(c, size);
    const char* name = reference_cases::case_name(c);
    // Interleaved: every repetition runs each worker count once.
    std::vector<RunTime> best(workers.size());
    for (int r = 0; r < repeat; ++r) {
      for (std::size_t w = 0; w < workers.size(); ++w) {
        const RunTime t = timed_run(config, *pools[w]);
        best[w] = {std::min(best[w].wall, t.wall), std::min(best[w].cpu, t.cpu),
                   std::min(best[w].busiest, t.busiest)};
      }
    }
    for (std::size_t w = 0; w < workers.size(); ++w) {
      std::printf(
          "%-9s workers %d  wall %9.3f s  cpu %9.3f s  busiest thread %9.3f s  (best of %d)\n",
          name, workers[w], best[w].wall, best[w].cpu, best[w].busiest, repeat);
    }
    if (workers.size() >= 2) {
      std::printf(
          "%-9s speed-up %d -> %d workers: %.2f (wall), %.2f (cpu of %d over the busiest "
          "thread of %d)\n",
          name, workers.front(), workers.back(), best.front().wall / best.back().wall,
          best.front().cpu / best.back().busiest, workers.front(), workers.back());
    }
    if (phases) {
      const Phases ph = instrumented_run(config);
      const double total = ph.tracing + ph.beam_sum + ph.merge;
      std::printf(
          "%-9s one thread: %llu rays, %llu steps, %llu contributions; tracing %.3f s (%.0f%%), "
          "beam sum %.3f s (%.0f%%), merge %.3f s (%.0f%%)\n",
          name, static_cast<unsigned long long>(ph.rays),
          static_cast<unsigned long long>(ph.steps),
          static_cast<unsigned long long>(ph.contributions), ph.tracing,
          100.0 * ph.tracing / total, ph.beam_sum, 100.0 * ph.beam_sum / total, ph.merge,
          100.0 * ph.merge / total);
      std::printf(
          "%-9s rates: %.3g rays/s, %.3g steps/s (tracing), %.3g contributions/s (beam sum); "
          "%.3g candidates tested per contribution\n",
          name, double(ph.rays) / total, double(ph.steps) / ph.tracing,
          double(ph.contributions) / ph.beam_sum,
          double(ph.tested) / double(std::max<std::uint64_t>(ph.contributions, 1)));
      std::printf(
          "%-9s chunk balance: %zu chunks allow a 1 -> 2 worker speed-up of %.2f run as whole "
          "chunks, at most %.2f with their rays traced by any worker\n",
          name, ph.chunks.size(), two_worker_speedup(ph.chunks, true),
          two_worker_speedup(ph.chunks, false));
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace velm

int main(int argc, char** argv) { return velm::run(argc, argv); }
