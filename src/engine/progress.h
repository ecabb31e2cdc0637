#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "engine/progress_bar.h"

// The progress display of a run. Two displays exist: a bar on standard error
// advanced after every ray, and plain lines on standard output that report
// finished chunks at most once every five seconds and once at completion,
// kept with two shared atomic counters and no lock.
//
// When standard error is not a terminal the bar writes plain lines (no
// carriage return, no colour codes) at a modest rate and when it is finished;
// see ProgressBar. Progress output that fails is dropped for the rest of the
// run, with one note on standard error; it never costs the run its result.
namespace velm {

enum class ProgressMode { none, bar, counter_lines };

// none when `show_progress` is false (whatever `atomic_counter` says) or there
// are no rays; otherwise counter_lines when `atomic_counter` is set, else bar.
ProgressMode progress_mode(bool show_progress, bool atomic_counter, std::uint64_t total_rays);

// The layout of the bar; the bar's own default style serves if it is refused.
inline constexpr std::string_view kProgressBarLayout =
    "[{elapsed_precise}] {bar:40.cyan/blue} {pos:>7}/{len:7} {percent:>3}% eta {eta_precise}";
// A counter line is printed only when more than this many milliseconds have
// passed since the last one (or since the start), or when the run completes.
inline constexpr std::uint64_t kCounterLineQuietMs = 4999;
// Least elapsed time (s) and least rate (rays/s) divided by in a counter line.
inline constexpr double kCounterLineFloor = 1e-9;

// Shared by the driver and every worker of one run in counter-line mode.
struct ProgressCounters {
  std::atomic<std::uint64_t> rays_done{0};       // rays of all finished chunks
  std::atomic<std::uint64_t> last_report_ms{0};  // elapsed ms at the last printed line
  std::atomic<bool> silenced{false};             // a line could not be written
  std::chrono::steady_clock::time_point start_time;  // just before the rays start
};

// Where counter lines go. The functions are called from many worker threads
// at once; `write` gets one complete line, must write it whole and returns
// false when it could not; `note` gets kProgressFailedNote once after that.
struct CounterLineOutput {
  std::function<std::chrono::steady_clock::time_point()> now;  // monotonic clock
  std::function<bool(std::string_view line)> write;
  std::function<void(std::string_view text)> note;
};

// steady_clock, write_progress_line to standard output and notes to
// standard error.
CounterLineOutput standard_output_counter_lines();

// Writes `line` with one write under the stream's lock, then flushes, so that
// lines from different threads never interleave. False when the write or the
// flush failed.
bool write_progress_line(std::FILE* stream, std::string_view line);

// Whole milliseconds of `elapsed`: s·1000 + ns/1 000 000 of its whole seconds
// s and remaining nanoseconds ns. Negative counts as zero.
std::uint64_t elapsed_ms(std::chrono::nanoseconds elapsed);

// "Progress: 63/1000 (6.3%) | elapsed 5.0s | 13 rays/s | ETA 74.4s\n" for
// `done` of `total` rays (total > 0) after `elapsed`, in 64-bit floats: rate =
// done / max(elapsed s, 1e-9), ETA = (total − done, or 0) / max(rate, 1e-9).
std::string format_progress_line(std::uint64_t done, std::uint64_t total,
                                 std::chrono::nanoseconds elapsed);

// The report test and claim of a worker that read `observed_last_ms` from
// `last_report_ms`: if more than kCounterLineQuietMs have passed since it
// (0 when the stamp is later) or the run is `complete`, tries to exchange the
// stamp from `observed_last_ms` to `now_ms`. True only when the exchange
// succeeds, so of several workers that read the same stamp at most one prints.
bool try_claim_report(std::atomic<std::uint64_t>& last_report_ms, std::uint64_t observed_last_ms,
                      std::uint64_t now_ms, bool complete);

// Counts a finished chunk of `rays` rays of `total_rays` and writes a line
// when try_claim_report lets this worker (done == total_rays is complete).
// After a failed write no line is written again, and the first worker to see
// the failure writes the note.
void chunk_finished(ProgressCounters& counters, std::uint64_t total_rays, std::uint64_t rays,
                    const CounterLineOutput& output);

// The counter-line display: the counters with what a line needs.
struct CounterLines {
  std::unique_ptr<ProgressCounters> counters;
  std::uint64_t total_rays = 0;
  CounterLineOutput output;
};

// The display of one run, owned by the driver and shared by reference with
// the workers; its contents synchronise themselves. Released with the driver's
// scope, also on a fatal stop (an unfinished terminal bar then ends its line).
struct ProgressDisplay {
  std::variant<std::monostate, std::unique_ptr<ProgressBar>, CounterLines> state;
};

// Sets up the display for a run of `total_rays` rays as progress_mode says:
// a bar on standard error, counters whose clock starts now with lines on
// standard output, or nothing. Call just before the rays start.
ProgressDisplay setup_progress(bool show_progress, bool atomic_counter, std::uint64_t total_rays);
// The same with the bar's and the lines' outputs given (tests).
ProgressDisplay setup_progress(bool show_progress, bool atomic_counter, std::uint64_t total_rays,
                               BarOutput bar_output, CounterLineOutput line_output);

ProgressMode progress_mode(const ProgressDisplay& display);

// Worker, after each ray (its field contribution and path are done): advances
// the bar by one. Does nothing in the other modes. Safe from many threads.
void ray_finished(ProgressDisplay& display);

// Worker, after each chunk of `rays` rays: counts it and perhaps prints a
// line (chunk_finished above). Does nothing in the other modes. Safe from
// many threads.
void chunk_finished(ProgressDisplay& display, std::uint64_t rays);

// Driver, after the last merge: sets the bar to its length, draws it once
// more and leaves it on the terminal. Does nothing in the other modes.
void finish_progress(ProgressDisplay& display);

}  // namespace velm
