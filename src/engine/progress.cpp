/*
 * Chooses and drives one run's progress display: either a ProgressBar advanced per ray, or counter
 * lines printed per finished chunk from shared atomics. setup_progress builds the ProgressDisplay
 * variant once, just before the rays start. Workers then call ray_finished and chunk_finished,
 * each of which acts only on the alternative the variant holds, and the driver calls
 * finish_progress after the last merge. A compare-exchange on the last report stamp throttles
 * counter lines across workers, and a shared flag stops all lines after a failed write.
 */
#include "engine/progress.h"

#include <algorithm>
#include <cstdio>

namespace velm {
namespace {

// Clamped at zero so that a now() earlier than start_time never reaches the unsigned millisecond
// conversion or a printed line as a negative value.
std::chrono::nanoseconds not_negative(std::chrono::nanoseconds elapsed) {
  return std::max(elapsed, std::chrono::nanoseconds(0));
}

}  // namespace

ProgressMode progress_mode(bool show_progress, bool atomic_counter, std::uint64_t total_rays) {
  if (!show_progress || total_rays == 0) return ProgressMode::none;
  return atomic_counter ? ProgressMode::counter_lines : ProgressMode::bar;
}

CounterLineOutput standard_output_counter_lines() {
  CounterLineOutput output;
  output.now = [] { return std::chrono::steady_clock::now(); };
  // write's result lets chunk_finished silence the lines. The note's result is dropped because it
  // is written only once.
  output.write = [](std::string_view line) { return write_progress_line(stdout, line); };
  output.note = [](std::string_view text) { write_progress_line(stderr, text); };
  return output;
}

bool write_progress_line(std::FILE* stream, std::string_view line) {
  flockfile(stream);
  const bool written = std::fwrite(line.data(), 1, line.size(), stream) == line.size();
  const bool flushed = std::fflush(stream) == 0;
  funlockfile(stream);
  return written && flushed;
}

std::uint64_t elapsed_ms(std::chrono::nanoseconds elapsed) {
  // Splitting into whole seconds and the rest keeps the arithmetic in integers: 5 031 400 000 ns
  // gives 5·1000 + 31 400 000/1 000 000 = 5031 ms.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(not_negative(elapsed));
  const auto rest = not_negative(elapsed) - whole;
  return static_cast<std::uint64_t>(whole.count()) * 1000 +
         static_cast<std::uint64_t>(rest.count()) / 1'000'000;
}

std::string format_progress_line(std::uint64_t done, std::uint64_t total,
                                 std::chrono::nanoseconds elapsed) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(not_negative(elapsed));
  const auto rest = not_negative(elapsed) - whole;
  const double elapsed_s =
      static_cast<double>(rest.count()) / 1e9 + static_cast<double>(whole.count());
  // Requires total > 0. setup_progress never builds counter lines for a run of 0 rays.
  const double percent = 100.0 * static_cast<double>(done) / static_cast<double>(total);
  const double rate = static_cast<double>(done) / std::max(elapsed_s, kCounterLineFloor);
  // A done above total gives 0 rays left rather than a wrapped unsigned value.
  const std::uint64_t left = total > done ? total - done : 0;
  // With done 0 the rate is 0, and the floor turns the division into left/1e-9. For example, 1000
  // rays left gives an ETA of 1e12 s.
  const double eta_s = static_cast<double>(left) / std::max(rate, kCounterLineFloor);

  constexpr const char* kFormat =
      "Progress: %llu/%llu (%.1f%%) | elapsed %.1fs | %.0f rays/s | ETA %.1fs\n";
  const auto done_ull = static_cast<unsigned long long>(done);
  const auto total_ull = static_cast<unsigned long long>(total);
  // The ETA alone can reach about 1.8e28 s, so measure before writing.
  const int size =
      std::snprintf(nullptr, 0, kFormat, done_ull, total_ull, percent, elapsed_s, rate, eta_s);
  // size excludes the terminating null, so the second call is given size + 1 in order to write
  // every character.
  std::string line(static_cast<std::size_t>(size), '\0');
  std::snprintf(line.data(), line.size() + 1, kFormat, done_ull, total_ull, percent, elapsed_s,
                rate, eta_s);
  return line;
}

bool try_claim_report(std::atomic<std::uint64_t>& last_report_ms, std::uint64_t observed_last_ms,
                      std::uint64_t now_ms, bool complete) {
  // A stamp later than this worker's clock reading, set by another worker, counts as 0 ms passed
  // rather than a wrapped difference.
  const std::uint64_t since_last = now_ms > observed_last_ms ? now_ms - observed_last_ms : 0;
  // With 4999 as the bound, a line needs at least 5000 ms since the last stamp. A completing chunk
  // skips this wait but still has to win the claim.
  if (since_last <= kCounterLineQuietMs && !complete) return false;
  // Fails when another worker moved the stamp after it was read: that worker
  // prints for this window.
  return last_report_ms.compare_exchange_strong(observed_last_ms, now_ms);
}

void chunk_finished(ProgressCounters& counters, std::uint64_t total_rays, std::uint64_t rays,
                    const CounterLineOutput& output) {
  // fetch_add returns the earlier total, so adding rays gives the running total including this
  // chunk. Only the add that reaches total_rays sees the run as complete.
  const std::uint64_t done = counters.rays_done.fetch_add(rays) + rays;
  const auto elapsed = not_negative(output.now() - counters.start_time);
  const std::uint64_t now_ms = elapsed_ms(elapsed);
  // The stamp is read once here and passed to the claim, so the compare-exchange tests the same
  // value the quiet-window test used.
  const std::uint64_t last_ms = counters.last_report_ms.load();
  if (counters.silenced.load()) return;
  if (!try_claim_report(counters.last_report_ms, last_ms, now_ms, done == total_rays)) return;
  if (output.write(format_progress_line(done, total_rays, elapsed))) return;
  // exchange returns the previous flag, so of the workers whose writes fail, only the first to set
  // it writes the note.
  if (!counters.silenced.exchange(true)) output.note(kProgressFailedNote);
}

ProgressDisplay setup_progress(bool show_progress, bool atomic_counter, std::uint64_t total_rays) {
  switch (progress_mode(show_progress, atomic_counter, total_rays)) {
    case ProgressMode::none: return {};
    case ProgressMode::bar:
      // Only the output this mode uses is built; the other is passed default-constructed and goes
      // unused.
      return setup_progress(show_progress, atomic_counter, total_rays,
                            standard_error_bar_output(), {});
    case ProgressMode::counter_lines:
      return setup_progress(show_progress, atomic_counter, total_rays, {},
                            standard_output_counter_lines());
  }
  return {};
}

ProgressDisplay setup_progress(bool show_progress, bool atomic_counter, std::uint64_t total_rays,
                               BarOutput bar_output, CounterLineOutput line_output) {
  ProgressDisplay display;
  switch (progress_mode(show_progress, atomic_counter, total_rays)) {
    case ProgressMode::none: break;
    case ProgressMode::bar:
      display.state =
          std::make_unique<ProgressBar>(total_rays, kProgressBarLayout, std::move(bar_output));
      break;
    case ProgressMode::counter_lines: {
      auto counters = std::make_unique<ProgressCounters>();
      // The clock starts here, so a first line is possible once more than kCounterLineQuietMs has
      // passed since setup, because last_report_ms starts at 0.
      counters->start_time = line_output.now();
      display.state = CounterLines{std::move(counters), total_rays, std::move(line_output)};
      break;
    }
  }
  return display;
}

ProgressMode progress_mode(const ProgressDisplay& display) {
  if (std::holds_alternative<std::unique_ptr<ProgressBar>>(display.state)) return ProgressMode::bar;
  if (std::holds_alternative<CounterLines>(display.state)) return ProgressMode::counter_lines;
  return ProgressMode::none;
}

void ray_finished(ProgressDisplay& display) {
  // Only the bar counts single rays; counter lines count whole chunks in chunk_finished.
  if (auto* bar = std::get_if<std::unique_ptr<ProgressBar>>(&display.state)) (*bar)->inc();
}

void chunk_finished(ProgressDisplay& display, std::uint64_t rays) {
  if (auto* lines = std::get_if<CounterLines>(&display.state)) {
    chunk_finished(*lines->counters, lines->total_rays, rays, lines->output);
  }
}

void finish_progress(ProgressDisplay& display) {
  if (auto* bar = std::get_if<std::unique_ptr<ProgressBar>>(&display.state)) (*bar)->finish();
}

}  // namespace velm
