#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A small terminal progress bar drawn from a layout template such as
// "[{elapsed_precise}] {bar:40.cyan/blue} {pos:>7}/{len:7} {percent:>3}% eta {eta_precise}".
//
// On a terminal the bar redraws in place ("\r", clear to end of line) at most
// about 20 times a second, coloured with ANSI codes and cut to the terminal
// width so that a long line never wraps (a wrapped line would make every
// redraw leave a copy behind). When the output is not a terminal (a log file,
// a pipe, a notebook) the bar writes plain lines, with no carriage return and
// no colour codes: one at the finish, a first one after kLogLineFirst whatever
// the share done and, while it runs, one when at least kLogLineInterval has
// passed since the last and either a further twentieth of the work is done or
// kLogLineMaxQuiet has passed, so a long run shows in a log early that it is
// under way, then that it is alive and how long it has left, without redraw
// noise.
//
// A write that fails (a closed or full stream) silences the bar for the rest
// of the run, after one kProgressFailedNote; the run itself goes on.
namespace velm {

// The three glyphs of the bar: done cells, the cell in progress, cells to do.
inline constexpr std::string_view kBarProgressChars = "=>-";
// Least time between two redraws of a terminal bar (about 20 a second).
inline constexpr std::chrono::milliseconds kBarRedrawInterval{50};
// Bar width when a {bar} placeholder gives none.
inline constexpr std::size_t kDefaultBarWidth = 40;
// The style used when a layout template cannot be parsed.
inline constexpr std::string_view kDefaultBarLayout = "{bar:40} {pos}/{len}";
// Off a terminal: time to the first progress line, least time between two
// lines, the share of the work (1/kLogLineSteps) that earns a line, and the
// longest silence.
inline constexpr std::chrono::seconds kLogLineFirst{3};
inline constexpr std::chrono::seconds kLogLineInterval{10};
inline constexpr std::uint64_t kLogLineSteps = 20;
inline constexpr std::chrono::seconds kLogLineMaxQuiet{60};
// Written once, on standard error, when progress output fails.
inline constexpr std::string_view kProgressFailedNote =
    "velm: progress output failed; the run continues without progress\n";

enum class BarColour { none, black, red, green, yellow, blue, magenta, cyan, white };
enum class BarAlign { left, right, centre };

// One piece of a parsed layout: literal text or a placeholder.
struct LayoutPiece {
  enum class Key { literal, elapsed_precise, bar, pos, len, percent, eta_precise };
  Key key = Key::literal;
  std::string text;  // the literal text; empty for placeholders
  // Text placeholders: padded with spaces to at least `width` columns; longer
  // values are never cut.
  BarAlign align = BarAlign::left;
  std::size_t width = 0;
  // {bar}: cells, and the colours of the done part (done and in-progress
  // cells) and of the rest.
  std::size_t bar_width = kDefaultBarWidth;
  BarColour done_colour = BarColour::none;
  BarColour todo_colour = BarColour::none;
};

using BarLayout = std::vector<LayoutPiece>;

// Parses a template of literal text and {key} or {key:spec} placeholders.
// Keys: elapsed_precise, pos, len, percent, eta_precise with the spec
// [<|>|^][width] (left aligned by default), and bar with the spec
// [width][.colour[/colour]] (colours: the eight ANSI names). Returns nullopt
// for an unknown key, a bad spec, an unclosed "{" or a stray "}".
std::optional<BarLayout> parse_bar_layout(std::string_view layout);

// parse_bar_layout(layout), or the parsed kDefaultBarLayout when it refuses.
BarLayout bar_layout_or_default(std::string_view layout);

// What a layout is drawn from: `pos` of `len` steps done after `elapsed`.
struct BarSnapshot {
  std::uint64_t pos = 0;
  std::uint64_t len = 0;
  std::chrono::nanoseconds elapsed{0};
};

// A run of drawn text in one colour.
struct BarSegment {
  std::string text;
  BarColour colour = BarColour::none;
};

// Renders every piece of `layout` for `snapshot`. Times are whole seconds as
// h:mm:ss (hours unpadded). The bar has floor(width·pos/len) done cells, then
// one in-progress cell while 0 < pos < len, then cells to do. The percentage is
// whole and rounded down; the ETA is elapsed·(len − pos)/pos, i.e. the average
// rate so far, and 0:00:00 before the first step. pos beyond len counts as len.
std::vector<BarSegment> render_bar(const BarLayout& layout, const BarSnapshot& snapshot);

// Joins segments into one line of at most `max_columns` visible characters
// (0: no limit), wrapping coloured runs in ANSI codes when `colours` is set.
std::string compose_bar_line(const std::vector<BarSegment>& segments, bool colours,
                             std::size_t max_columns);

// h:mm:ss of the whole seconds in `duration` (negative counts as zero).
std::string format_hms(std::chrono::nanoseconds duration);

// Where and how a bar draws. `now` is called from many threads at once;
// `write` only under the bar's draw lock, one whole draw per call, returning
// false when the text could not be written.
struct BarOutput {
  std::function<std::chrono::steady_clock::time_point()> now;  // monotonic clock
  std::function<bool(std::string_view)> write;
  bool is_terminal = false;
  std::size_t columns = 0;  // terminal width; 0 when unknown
};

// Standard error with steady_clock; a terminal when isatty(stderr), with the
// width read once from the terminal.
BarOutput standard_error_bar_output();

// A bar of `length` steps, safe to advance from many threads at once. Its
// clock starts at construction.
class ProgressBar {
 public:
  ProgressBar(std::uint64_t length, std::string_view layout, BarOutput output);
  // A terminal bar left unfinished (a failed run) ends its line so that what
  // is printed next starts on a fresh one.
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Advances by one step. Lock-free unless a redraw (or a log line) is due;
  // drawing only try-locks, so a worker never waits for another one's.
  void inc();
  // Sets the position to the length, draws the final state and ends the line
  // so the bar stays. Later calls do nothing. Not concurrent with itself.
  void finish();

  std::uint64_t position() const;  // steps advanced so far (after finish: the length)
  std::uint64_t length() const { return length_; }

 private:
  void draw_locked(std::chrono::nanoseconds elapsed, bool final_draw);
  void log_line_locked(std::int64_t now_ns);
  void write_locked(std::string_view text);

  std::uint64_t length_;
  BarLayout layout_;
  BarOutput output_;
  std::chrono::steady_clock::time_point start_;
  std::atomic<std::uint64_t> pos_{0};
  // Elapsed nanoseconds before which no redraw is attempted.
  std::atomic<std::int64_t> next_draw_ns_{0};
  std::mutex draw_mutex_;
  bool finished_ = false;  // guarded by draw_mutex_
  bool drawn_ = false;     // a terminal line is open; guarded by draw_mutex_
  bool silenced_ = false;  // a write failed; guarded by draw_mutex_
  // Position and elapsed ns of the last log line; guarded by draw_mutex_.
  std::uint64_t logged_pos_ = 0;
  std::int64_t logged_ns_ = 0;
};

}  // namespace velm
