/*
 * Exercises the progress display that setup_progress chooses: either counter lines, driven by
 * chunk_finished and throttled through try_claim_report on a shared millisecond stamp, or a
 * ProgressBar drawn from a BarLayout, driven by ray_finished or inc and closed by finish_progress
 * or finish. All output goes through injected callbacks, so FakeClock sets the time by hand and
 * Recorder keeps or refuses each write. Both are captured by pointer and must outlive any display
 * built from them. Rendering is tested apart from drawing: render_bar makes segments and
 * compose_bar_line joins them, with or without colour and with an optional width cut. Several
 * tests race real threads on one display to check that counts add up and that the completion line
 * appears once.
 */
#include "engine/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/fatal_error.h"
#include "engine/progress_bar.h"

namespace velm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A clock that moves only when a test says so; readable from any thread.
struct FakeClock {
  // Nanoseconds since the steady_clock epoch, atomic so that worker threads can read it while the
  // test thread sets it.
  std::atomic<std::int64_t> ns{0};
  void set(std::chrono::nanoseconds t) { ns.store(t.count()); }
  // The returned function reads the value at each call, so a display built earlier sees every
  // later set().
  std::function<Clock::time_point()> fn() {
    return [this] { return Clock::time_point(std::chrono::nanoseconds(ns.load())); };
  }
};

// Collects every write whole, from any thread; with `failing` set it refuses
// them (a closed or full stream), keeping them apart.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> writes;
  std::vector<std::string> refused;
  std::atomic<bool> failing{false};
  // Returns true for a kept write and false for a refused one, which is the success flag the
  // outputs check; the lock keeps concurrent writes whole and in a single order.
  std::function<bool(std::string_view)> fn() {
    return [this](std::string_view text) {
      std::lock_guard lock(mutex);
      (failing ? refused : writes).emplace_back(text);
      return !failing;
    };
  }
  // The same recording for outputs that take a void sink, such as the note sink; the success flag
  // is dropped.
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view text) { fn()(text); };
  }
};

// With no notes Recorder, the sink drops every note, so tests that ignore notes need not collect
// them.
CounterLineOutput line_output(FakeClock& clock, Recorder& recorder, Recorder* notes = nullptr) {
  return {clock.fn(), recorder.fn(), notes ? notes->sink() : [](std::string_view) {}};
}

BarOutput bar_output(FakeClock& clock, Recorder& recorder, bool is_terminal) {
  return {clock.fn(), recorder.fn(), is_terminal, 0};
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Renders without colour and with width 0, under which the full line is kept, so results compare
// as plain text.
std::string plain(const BarLayout& layout, const BarSnapshot& snapshot) {
  return compose_bar_line(render_bar(layout, snapshot), false, 0);
}

// ---------------------------------------------------------------- set-up

TEST(ProgressSetup, ModeFollowsSwitchesAndRayCount) {
  struct Case {
    const char* name;
    bool show_progress;
    bool atomic_counter;
    std::uint64_t rays;
    ProgressMode mode;
  };
  // A hidden display or zero rays gives no display at all; otherwise atomic_counter picks counter
  // lines over the bar.
  const Case cases[] = {
      {"hidden", false, false, 10, ProgressMode::none},
      {"hidden_even_with_counter", false, true, 10, ProgressMode::none},
      {"no_rays_bar", true, false, 0, ProgressMode::none},
      {"no_rays_counter", true, true, 0, ProgressMode::none},
      {"bar", true, false, 10, ProgressMode::bar},
      {"counter_lines", true, true, 10, ProgressMode::counter_lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    Recorder recorder;
    EXPECT_EQ(progress_mode(c.show_progress, c.atomic_counter, c.rays), c.mode);
    // The display built by setup_progress must report the same mode as the pure decision.
    ProgressDisplay display =
        setup_progress(c.show_progress, c.atomic_counter, c.rays,
                       bar_output(clock, recorder, false), line_output(clock, recorder));
    EXPECT_EQ(progress_mode(display), c.mode);
  }
}

// ---------------------------------------------------------------- counter lines

TEST(ProgressCounterLine, FormatsFiguresAndFloors) {
  struct Case {
    const char* name;
    std::uint64_t done;
    std::uint64_t total;
    std::chrono::nanoseconds elapsed;
    const char* line;
  };
  const Case cases[] = {
      // 63/1000 = 6.3 %, 63/5 = 12.6 -> 13 rays/s, 937/12.6 = 74.37 s.
      {"example", 63, 1000, 5s,
       "Progress: 63/1000 (6.3%) | elapsed 5.0s | 13 rays/s | ETA 74.4s\n"},
      {"completion", 1000, 1000, 2500ms,
       "Progress: 1000/1000 (100.0%) | elapsed 2.5s | 400 rays/s | ETA 0.0s\n"},
      // Elapsed 0 and 1 ns both divide by the 1e-9 s floor: 1 / 1e-9 rays/s.
      {"zero_elapsed_floored", 1, 2, 0ns,
       "Progress: 1/2 (50.0%) | elapsed 0.0s | 1000000000 rays/s | ETA 0.0s\n"},
      {"one_ns_elapsed_floored", 1, 2, 1ns,
       "Progress: 1/2 (50.0%) | elapsed 0.0s | 1000000000 rays/s | ETA 0.0s\n"},
      // Rate 0 is floored to 1e-9 rays/s: ETA 4 / 1e-9 s.
      {"zero_rate_floored", 0, 4, 2s,
       "Progress: 0/4 (0.0%) | elapsed 2.0s | 0 rays/s | ETA 4000000000.0s\n"},
      // total - done saturates at zero.
      {"done_beyond_total", 5, 4, 1s,
       "Progress: 5/4 (125.0%) | elapsed 1.0s | 5 rays/s | ETA 0.0s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_progress_line(c.done, c.total, c.elapsed), c.line);
  }
}

TEST(ProgressCounterLine, ElapsedMillisecondsTruncate) {
  // Milliseconds are truncated, not rounded: 5.999999999 s gives 5999. A negative duration clamps
  // to 0 instead of wrapping in the unsigned result.
  EXPECT_EQ(elapsed_ms(5s + 999'999'999ns), 5999u);
  EXPECT_EQ(elapsed_ms(4999ms + 999'999ns), 4999u);
  EXPECT_EQ(elapsed_ms(-3ms), 0u);
}

TEST(ProgressCounterLine, ClaimNeedsMoreThan4999MsOrCompletion) {
  struct Case {
    const char* name;
    std::uint64_t last_ms;
    std::uint64_t now_ms;
    bool complete;
    bool claimed;
  };
  // A report is claimed when now_ms - last_ms is at least 5000, or at completion whatever the gap.
  // A stamp later than now never passes the time test, so the gap cannot wrap to a huge value.
  const Case cases[] = {
      {"first_at_4999_quiet", 0, 4999, false, false},
      {"first_at_5000", 0, 5000, false, true},
      {"gap_4999_quiet", 1000, 5999, false, false},
      {"gap_5000", 1000, 6000, false, true},
      {"stamp_later_than_now_quiet", 7000, 6000, false, false},
      {"stamp_later_than_now_complete", 7000, 6000, true, true},
      {"complete_at_start", 0, 0, true, true},
      {"complete_right_after_line", 5000, 5001, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::uint64_t> stamp{c.last_ms};
    EXPECT_EQ(try_claim_report(stamp, c.last_ms, c.now_ms, c.complete), c.claimed);
    // A claim moves the stamp to now_ms; a refusal leaves it untouched.
    EXPECT_EQ(stamp.load(), c.claimed ? c.now_ms : c.last_ms);
  }
}

TEST(ProgressCounterLine, OfTwoWorkersReadingTheSameStampOnlyOneClaims) {
  std::atomic<std::uint64_t> stamp{0};
  const std::uint64_t read_by_both = stamp.load();
  // 6000 - 0 passes the window, and the exchange from 0 to 6000 succeeds.
  EXPECT_TRUE(try_claim_report(stamp, read_by_both, 6000, false));
  // The second worker passes the time test with its stale read, but the
  // exchange sees the first worker's stamp.
  EXPECT_FALSE(try_claim_report(stamp, read_by_both, 6001, false));
  EXPECT_EQ(stamp.load(), 6000u);
}

TEST(ProgressCounterLine, PrintsOnlyAfterQuietWindowsAndAtCompletion) {
  struct Chunk {
    std::chrono::milliseconds at;
    std::uint64_t rays;
  };
  struct Printed {
    std::uint64_t done;
    std::chrono::milliseconds at;
  };
  struct Case {
    const char* name;
    std::uint64_t total;
    std::vector<Chunk> chunks;
    std::vector<Printed> printed;
  };
  // In the second case done reaches 30 at 5000 ms, which prints the first line. 40 at 9999 ms is
  // only 4999 ms after it, and 50 at 10000 ms opens the next window.
  const Case cases[] = {
      {"nothing_before_5000ms", 100, {{1000ms, 10}, {4999ms, 10}}, {}},
      {"first_line_at_5000ms_then_every_window",
       100,
       {{1000ms, 10}, {4999ms, 10}, {5000ms, 10}, {9999ms, 10}, {10000ms, 10}},
       {{30, 5000ms}, {50, 10000ms}}},
      {"fast_run_prints_only_completion", 20, {{100ms, 10}, {200ms, 10}}, {{20, 200ms}}},
      {"completion_right_after_a_line", 20, {{5000ms, 10}, {5001ms, 10}},
       {{10, 5000ms}, {20, 5001ms}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    clock.set(1h);  // the start need not be the clock's epoch
    Recorder recorder;
    ProgressDisplay display =
        setup_progress(true, true, c.total, {}, line_output(clock, recorder));
    for (const Chunk& chunk : c.chunks) {
      clock.set(1h + chunk.at);
      chunk_finished(display, chunk.rays);
    }
    std::vector<std::string> expected;
    for (const Printed& p : c.printed) {
      // Elapsed time is measured from set-up at 1 h, so p.at is the elapsed time of each expected
      // line.
      expected.push_back(format_progress_line(p.done, c.total, p.at));
    }
    EXPECT_EQ(recorder.writes, expected);
  }
}

TEST(ProgressCounterLine, RacingWorkersPrintTheCompletionLineOnce) {
  constexpr int kThreads = 4;
  constexpr std::uint64_t kChunksPerThread = 250;
  FakeClock clock;
  Recorder recorder;
  // The clock stays at 1 s, inside the first 5000 ms window, so only the completion line may
  // print, and exactly one of the racing chunk_finished calls must claim it.
  ProgressDisplay display = setup_progress(true, true, kThreads * kChunksPerThread, {},
                                           line_output(clock, recorder));
  clock.set(1s);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (std::uint64_t i = 0; i < kChunksPerThread; ++i) chunk_finished(display, 1);
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(recorder.writes,
            std::vector<std::string>{format_progress_line(1000, 1000, 1s)});
}

TEST(ProgressCounterLine, WriteIsWholeAndReportsFailure) {
  // A temporary file shows that the whole line goes out: all 14 bytes read back unchanged.
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(write_progress_line(file, "Progress: 1/2\n"));
  std::rewind(file);
  char text[32] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text - 1, file), 14u);
  EXPECT_STREQ(text, "Progress: 1/2\n");
  std::fclose(file);

  // Writing to a stream opened read-only fails, and that failure must come back as false.
  std::FILE* read_only = std::fopen("/dev/null", "r");
  ASSERT_NE(read_only, nullptr);
  EXPECT_FALSE(write_progress_line(read_only, "Progress: 1/2\n"));
  std::fclose(read_only);
}

TEST(ProgressCounterLine, FailedWriteSilencesTheLinesWithOneNote) {
  FakeClock clock;
  Recorder lines, notes;
  // With a total of 30, the line at 6 s shows 10/30. The write refused at 12 s brings the one
  // note, and the completion at 18 s stays silent.
  ProgressDisplay display = setup_progress(true, true, 30, {}, line_output(clock, lines, &notes));
  clock.set(6s);
  chunk_finished(display, 10);
  ASSERT_EQ(lines.writes.size(), 1u);
  lines.failing = true;
  clock.set(12s);
  EXPECT_NO_THROW(chunk_finished(display, 10));
  lines.failing = false;  // the stream recovers: the run stays silent anyway
  clock.set(18s);
  chunk_finished(display, 10);
  EXPECT_EQ(lines.writes.size(), 1u);
  EXPECT_EQ(notes.writes, std::vector<std::string>{std::string(kProgressFailedNote)});
}

// ---------------------------------------------------------------- bar rendering

TEST(ProgressBarRender, DrawsEveryPieceOfTheLayout) {
  struct Case {
    const char* name;
    BarSnapshot snapshot;
    std::string line;
  };
  // Expected lines follow a 40-cell bar with floor(40 · pos / len) cells done, then '>' for the
  // cell in progress unless all are done, and ETA = elapsed · (len - pos) / pos.
  const BarLayout layout = *parse_bar_layout(kProgressBarLayout);
  // Beyond len, both the bar and pos clamp to len. Values wider than their fields lengthen the
  // line instead of being cut: 4 cells is floor(40 · 12345678 / 99999999), and the ETA is 1 s ·
  // 87654321 / 12345678, about 7 s.
  const Case cases[] = {
      {"start", {0, 1000, 0s},
       "[0:00:00] " + repeat('-', 40) + "       0/1000      0% eta 0:00:00"},
      // 1/1000 of 40 cells rounds down to none done, but the cell in progress
      // shows; ETA 10 s · 999 = 2:46:30.
      {"first_step", {1, 1000, 10s},
       "[0:00:10] >" + repeat('-', 39) + "       1/1000      0% eta 2:46:30"},
      // ETA 3725 s · 750 / 250 = 11175 s.
      {"quarter", {250, 1000, 3725s},
       "[1:02:05] " + repeat('=', 10) + ">" + repeat('-', 29) +
           "     250/1000     25% eta 3:06:15"},
      // 29 % exactly (100 · 0.29 is 28.999... in doubles); 11.6 cells -> 11.
      {"percent_exact", {29, 100, 29s},
       "[0:00:29] " + repeat('=', 11) + ">" + repeat('-', 28) +
           "      29/100      29% eta 0:01:11"},
      {"done", {1000, 1000, 59s},
       "[0:00:59] " + repeat('=', 40) + "    1000/1000    100% eta 0:00:00"},
      {"beyond_length_counts_as_done", {1200, 1000, 59s},
       "[0:00:59] " + repeat('=', 40) + "    1000/1000    100% eta 0:00:00"},
      {"wide_values_not_cut", {12345678, 99999999, 1s},
       "[0:00:01] " + repeat('=', 4) + ">" + repeat('-', 35) +
           " 12345678/99999999  12% eta 0:00:07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plain(layout, c.snapshot), c.line);
  }
}

TEST(ProgressBarRender, ParsesWidthsAlignmentsAndStyles) {
  struct Case {
    const char* name;
    const char* layout;
    std::string line;
  };
  // 25 of 100 after an hour: a quarter of any bar width is done, and ETA = 3600 · 75 / 25 = 10800
  // s, shown as 3:00:00 with unpadded hours.
  const BarSnapshot snapshot{25, 100, 3600s};
  // bar:8 gives 2 cells done, '>' and 5 left. A style suffix such as .red changes nothing in plain
  // output. pos aligns left unless told otherwise, and centring puts 2 characters in 6 with 2
  // spaces on each side.
  const Case cases[] = {
      {"bar_width", "|{bar:8}|", "|==>-----|"},
      {"bar_default_width", "{bar}", repeat('=', 10) + ">" + repeat('-', 29)},
      {"bar_one_style", "{bar:4.red}", "=>--"},
      {"align_left_default", "{pos:5}|", "25   |"},
      {"align_left", "{pos:<5}|", "25   |"},
      {"align_right", "{pos:>5}|", "   25|"},
      {"align_centre", "{pos:^6}|", "  25  |"},
      {"empty_spec", "{len:}", "100"},
      {"hours_unpadded", "{elapsed_precise} {eta_precise}", "1:00:00 3:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto layout = parse_bar_layout(c.layout);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(plain(*layout, snapshot), c.line);
  }
}

TEST(ProgressBarRender, RefusedLayoutFallsBackToDefaultStyle) {
  // Each spec is refused whole, whether from an unknown key, a stray brace, or a bad style,
  // alignment or width.
  const char* refused[] = {
      "{speed}", "[{pos", "pos}", "{bar:40.purple/blue}", "{bar:40.cyan/}", "{pos:*7}",
      "{bar:4x}", "{pos{len}}", "{pos:>7x}", "{bar:100000}",
  };
  // As the expected line shows, the fallback is a 40-cell bar followed by pos/len, with no elapsed
  // time or ETA.
  const BarSnapshot snapshot{250, 1000, 1s};
  for (const char* layout : refused) {
    SCOPED_TRACE(layout);
    EXPECT_FALSE(parse_bar_layout(layout).has_value());
    // The default style still uses "=>-".
    EXPECT_EQ(plain(bar_layout_or_default(layout), snapshot),
              repeat('=', 10) + ">" + repeat('-', 29) + " 250/1000");
  }
}

TEST(ProgressBarRender, ColoursAndTerminalWidth) {
  const BarLayout layout = *parse_bar_layout(kProgressBarLayout);
  // The segments are rendered once and composed three ways: coloured at full width, and plain or
  // coloured cut to 15 visible characters.
  const auto segments = render_bar(layout, {250, 1000, 3725s});
  const std::string coloured = compose_bar_line(segments, true, 0);
  // The done cells and '>' share one escape and the remaining cells take another, and each run
  // ends with a reset.
  EXPECT_NE(coloured.find("\x1b[36m" + repeat('=', 10) + ">\x1b[0m\x1b[34m" + repeat('-', 29) +
                          "\x1b[0m"),
            std::string::npos);
  // The cut counts only visible characters, 10 for the elapsed field and 5 bar cells. The coloured
  // form still closes its escape after the cut.
  EXPECT_EQ(compose_bar_line(segments, false, 15), "[1:02:05] =====");
  EXPECT_EQ(compose_bar_line(segments, true, 15), "[1:02:05] \x1b[36m=====\x1b[0m");
}

// ---------------------------------------------------------------- bar behaviour

TEST(ProgressBarDraw, TerminalRedrawsAtMostEvery50MsAndFinishKeepsTheLine) {
  FakeClock clock;
  Recorder recorder;
  // A terminal bar draws the empty bar at set-up, starting with a carriage return so that later
  // draws overwrite it.
  ProgressDisplay display = setup_progress(true, false, 10, bar_output(clock, recorder, true), {});
  ASSERT_EQ(recorder.writes.size(), 1u);  // the empty bar, drawn at once
  EXPECT_EQ(recorder.writes[0].rfind("\r[0:00:00] ", 0), 0u);

  const struct {
    std::chrono::milliseconds at;
    std::size_t writes;
  } steps[] = {{0ms, 1}, {10ms, 1}, {49ms, 1}, {50ms, 2}, {60ms, 2}, {99ms, 2}, {100ms, 3}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at.count());
    clock.set(step.at);
    ray_finished(display);
    EXPECT_EQ(recorder.writes.size(), step.writes);
  }
  EXPECT_NE(recorder.writes[1].find("4/10"), std::string::npos);
  EXPECT_EQ(recorder.writes[2].back(), 'K');  // clears the rest of the line, no newline

  // Finishing draws once more, in colour and ending in a newline, and shows 10/10 though only 7
  // rays were counted.
  finish_progress(display);
  ASSERT_EQ(recorder.writes.size(), 4u);
  const std::string& last = recorder.writes.back();
  EXPECT_EQ(last.front(), '\r');
  EXPECT_EQ(last.back(), '\n');
  EXPECT_NE(last.find("\x1b[36m"), std::string::npos);
  EXPECT_NE(last.find("10/10"), std::string::npos);

  finish_progress(display);
  display = {};  // a finished bar adds nothing when released
  EXPECT_EQ(recorder.writes.size(), 4u);
}

TEST(ProgressBarDraw, NotATerminalWritesOnePlainLineAtFinish) {
  FakeClock clock;
  Recorder recorder;
  ProgressDisplay display =
      setup_progress(true, false, 10, bar_output(clock, recorder, false), {});
  // Rays at 0, 1 and 2 s come before the 3 s a non-terminal bar waits for its first line, so
  // nothing is written yet.
  for (int i = 0; i < 3; ++i) {
    clock.set(i * 1s);
    ray_finished(display);
  }
  EXPECT_TRUE(recorder.writes.empty());
  clock.set(2s);
  finish_progress(display);
  // Only 3 of 10 rays were counted, yet the finished bar shows all of them.
  EXPECT_EQ(std::get<std::unique_ptr<ProgressBar>>(display.state)->position(), 10u);
  // The finished line has no carriage return or escapes, shows elapsed 2 s and ends in a single
  // newline.
  EXPECT_EQ(recorder.writes,
            std::vector<std::string>{"[0:00:02] " + repeat('=', 40) +
                                     "      10/10      100% eta 0:00:00\n"});
}

TEST(ProgressBarDraw, NotATerminalWritesPlainLinesAtAModestRate) {
  struct Ray {
    std::chrono::milliseconds at;
    std::uint64_t rays;  // rays finished at that moment
  };
  struct Case {
    const char* name;
    std::uint64_t total;
    std::vector<Ray> rays;
    std::vector<std::string> positions;  // "pos/len" of each line written
  };
  // In the first case, 6 rays at 3000 ms give the first line, and 56 at 12999 ms is just short of
  // 10 s. 57 at 13000 ms is 10 s and 51 rays later, 67 at 18000 ms is too soon, and 69 at 23000 ms
  // is 10 s and 12 rays (over 5 of 100) on.
  const Case cases[] = {
      // The first line after 3 s; then 10 s and a twentieth of the work
      // both needed.
      {"every_ten_seconds_when_the_work_moves",
       100,
       {{2999ms, 5}, {3000ms, 1}, {12999ms, 50}, {13000ms, 1}, {18000ms, 10}, {22999ms, 1},
        {23000ms, 1}},
       {"6/100", "57/100", "69/100"}},
      // The first line after 3 s whatever the work done; then less than 5 %
      // in 10 s: a line only after a minute of silence (looked at again each
      // second).
      {"slow_runs_still_show_a_line_a_minute",
       1000,
       {{3000ms, 1}, {13000ms, 1}, {33000ms, 1}, {62999ms, 1}, {64000ms, 1}, {73000ms, 1}},
       {"1/1000", "5/1000"}},
      {"short_runs_write_nothing_before_the_finish", 10, {{2000ms, 9}}, {}},
  };
  // In the second case 5 % is 50 rays and is never reached, so the second line waits for the
  // minute. 62999 ms is 59.999 s after the first line, 64000 ms is past it, and 73000 ms is too
  // soon again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    Recorder recorder;
    // The bar is built directly, so only inc() drives drawing; time passing with no ray writes
    // nothing.
    ProgressBar bar(c.total, kProgressBarLayout, bar_output(clock, recorder, false));
    for (const Ray& ray : c.rays) {
      clock.set(ray.at);
      for (std::uint64_t i = 0; i < ray.rays; ++i) bar.inc();
    }
    ASSERT_EQ(recorder.writes.size(), c.positions.size());
    for (std::size_t i = 0; i < c.positions.size(); ++i) {
      const std::string& line = recorder.writes[i];
      EXPECT_NE(line.find(c.positions[i]), std::string::npos) << line;
      EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos) << "control characters";
      EXPECT_EQ(line.find('\n'), line.size() - 1);
      EXPECT_NE(line.find(" eta "), std::string::npos);
    }
  }
}

TEST(ProgressBarDraw, FailedWriteSilencesTheBarWithOneNote) {
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "log");
    FakeClock clock;
    Recorder recorder;
    // A terminal bar draws at construction, so its refusal happens there. A log bar's first draw
    // is the line due after 3 s, refused inside the loop.
    recorder.failing = terminal;  // a terminal bar fails at its first draw
    ProgressBar bar(100, kProgressBarLayout, bar_output(clock, recorder, terminal));
    recorder.failing = true;
    for (int i = 1; i <= 100; ++i) {
      clock.set(i * 1s);
      bar.inc();
    }
    recorder.failing = false;
    bar.finish();
    // The count keeps going while the output is silent, and the recovered stream gets no finishing
    // line.
    EXPECT_EQ(bar.position(), 100u);
    EXPECT_TRUE(recorder.writes.empty()) << recorder.writes.front();
    // The failed draw, then the note (which fails too on a broken stream).
    ASSERT_EQ(recorder.refused.size(), 2u);
    EXPECT_EQ(recorder.refused[1], kProgressFailedNote);
  }
}

TEST(ProgressBarDraw, UnfinishedTerminalBarEndsItsLineWhenReleased) {
  FakeClock clock;
  Recorder recorder;
  {
    // An unfinished terminal bar leaves the cursor on its line, so releasing it writes a lone
    // newline. A log bar that has written nothing also writes nothing when released.
    ProgressBar bar(10, kProgressBarLayout, bar_output(clock, recorder, true));
    bar.inc();
  }
  EXPECT_EQ(recorder.writes.back(), "\n");

  Recorder quiet;
  { ProgressBar bar(10, kProgressBarLayout, bar_output(clock, quiet, false)); }
  EXPECT_TRUE(quiet.writes.empty());
}

TEST(ProgressBarDraw, ConcurrentWorkersCountEveryRay) {
  constexpr int kThreads = 4;
  constexpr int kRaysPerThread = 2000;
  Recorder recorder;
  // Each reading of this clock is 1 ms later, so redraws fall due while the
  // workers race for the draw lock.
  std::atomic<std::int64_t> ticks{0};
  // ticks++ on the atomic gives each reader of the clock its own millisecond.
  BarOutput output{[&] { return Clock::time_point(std::chrono::milliseconds(ticks++)); },
                   recorder.fn(), true, 80};
  ProgressBar bar(kThreads * kRaysPerThread, kProgressBarLayout, std::move(output));
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < kRaysPerThread; ++i) bar.inc();
    });
  }
  for (std::thread& worker : workers) worker.join();
  // Every inc is counted even though draws race for the lock, and finish then shows the full
  // count.
  EXPECT_EQ(bar.position(), static_cast<std::uint64_t>(kThreads * kRaysPerThread));
  bar.finish();
  EXPECT_NE(recorder.writes.back().find("8000/8000"), std::string::npos);
}

}  // namespace
}  // namespace velm
