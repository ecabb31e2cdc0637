/*
 * Parses a bar layout template into literal and placeholder pieces. It renders those pieces for a
 * snapshot of position, length and elapsed time as coloured segments, then joins the segments into
 * one line cut to a column limit. ProgressBar drives this from an atomic position: inc counts
 * without a lock and only try-locks the draw mutex once the next_draw_ns_ deadline has passed. It
 * then either redraws in place on a terminal or, elsewhere, decides whether a plain log line is
 * due. finish and the destructor end the line under the same mutex, and a failed write sets
 * silenced_, which stops every later write.
 */
#include "engine/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velm {
namespace {

// Widths beyond this are refused as a layout error rather than drawn.
constexpr std::size_t kMaxLayoutWidth = 1000;
// Longest ETA shown (about 31 700 years); keeps the seconds inside 64 bits.
constexpr double kMaxEtaSeconds = 1e12;

// Appended after every coloured run so a colour does not carry into the next segment or past the
// line.
constexpr std::string_view kAnsiReset = "\x1b[0m";
constexpr std::string_view kAnsiClearToEndOfLine = "\x1b[K";

// __extension__ keeps pedantic builds from warning about the compiler-specific 128-bit type.
__extension__ using Uint128 = unsigned __int128;

// floor(part·scale/whole) without overflow or rounding error; whole > 0.
std::uint64_t scaled_floor(std::uint64_t part, std::uint64_t whole, std::uint64_t scale) {
  // The 128-bit product of two 64-bit values cannot overflow, so the division is exact before
  // truncating. For example, part 3, whole 7, scale 40 gives 120/7 = 17.
  return static_cast<std::uint64_t>(static_cast<Uint128>(part) * scale / whole);
}

std::optional<BarColour> parse_colour(std::string_view name) {
  struct Named {
    std::string_view name;
    BarColour colour;
  };
  static constexpr Named kColours[] = {
      {"black", BarColour::black},     {"red", BarColour::red},   {"green", BarColour::green},
      {"yellow", BarColour::yellow},   {"blue", BarColour::blue}, {"magenta", BarColour::magenta},
      {"cyan", BarColour::cyan},       {"white", BarColour::white},
  };
  // Exact, case-sensitive match against the eight names. "none" cannot be named, so an unknown
  // name refuses the spec.
  for (const Named& entry : kColours) {
    if (entry.name == name) return entry.colour;
  }
  return std::nullopt;
}

std::string_view ansi_colour(BarColour colour) {
  switch (colour) {
    case BarColour::none: return "";
    case BarColour::black: return "\x1b[30m";
    case BarColour::red: return "\x1b[31m";
    case BarColour::green: return "\x1b[32m";
    case BarColour::yellow: return "\x1b[33m";
    case BarColour::blue: return "\x1b[34m";
    case BarColour::magenta: return "\x1b[35m";
    case BarColour::cyan: return "\x1b[36m";
    case BarColour::white: return "\x1b[37m";
  }
  return "";
}

// Empty text means "no width given"; otherwise only decimal digits.
std::optional<std::size_t> parse_width(std::string_view digits, std::size_t if_empty) {
  // if_empty lets {bar} default to 40 cells, while text placeholders default to width 0, which
  // means no padding.
  if (digits.empty()) return if_empty;
  std::size_t width = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    width = width * 10 + static_cast<std::size_t>(c - '0');
    // Checked after each digit, so a long digit string is refused before width can overflow;
    // "1001" fails at its fourth digit.
    if (width > kMaxLayoutWidth) return std::nullopt;
  }
  return width;
}

std::optional<LayoutPiece> parse_bar_spec(std::string_view spec) {
  LayoutPiece piece;
  piece.key = LayoutPiece::Key::bar;
  const std::size_t dot = spec.find('.');
  const auto width = parse_width(spec.substr(0, dot), kDefaultBarWidth);
  if (!width) return std::nullopt;
  piece.bar_width = *width;
  // With no dot, both colours stay none.
  if (dot == std::string_view::npos) return piece;
  const std::string_view styles = spec.substr(dot + 1);
  const std::size_t slash = styles.find('/');
  const auto done = parse_colour(styles.substr(0, slash));
  if (!done) return std::nullopt;
  piece.done_colour = *done;
  if (slash != std::string_view::npos) {
    const auto todo = parse_colour(styles.substr(slash + 1));
    if (!todo) return std::nullopt;
    piece.todo_colour = *todo;
  }
  return piece;
}

std::optional<LayoutPiece> parse_text_spec(LayoutPiece::Key key, std::string_view spec) {
  LayoutPiece piece;
  piece.key = key;
  // At most one leading alignment character, and everything after it must be digits: ">7"
  // right-aligns to 7, and "7" left-aligns to 7.
  if (!spec.empty() && (spec[0] == '<' || spec[0] == '>' || spec[0] == '^')) {
    piece.align = spec[0] == '<'   ? BarAlign::left
                  : spec[0] == '>' ? BarAlign::right
                                   : BarAlign::centre;
    spec.remove_prefix(1);
  }
  const auto width = parse_width(spec, 0);
  if (!width) return std::nullopt;
  piece.width = *width;
  return piece;
}

std::optional<LayoutPiece> parse_placeholder(std::string_view body) {
  const std::size_t colon = body.find(':');
  // Without a colon the whole body is the key and the spec is empty, so {pos} or {bar} takes its
  // defaults.
  const std::string_view key = body.substr(0, colon);
  const std::string_view spec =
      colon == std::string_view::npos ? std::string_view{} : body.substr(colon + 1);
  // bar has its own spec grammar (width, then colours), so it is parsed apart from the text keys.
  if (key == "bar") return parse_bar_spec(spec);
  struct Named {
    std::string_view name;
    LayoutPiece::Key key;
  };
  static constexpr Named kTextKeys[] = {
      {"elapsed_precise", LayoutPiece::Key::elapsed_precise},
      {"pos", LayoutPiece::Key::pos},
      {"len", LayoutPiece::Key::len},
      {"percent", LayoutPiece::Key::percent},
      {"eta_precise", LayoutPiece::Key::eta_precise},
  };
  for (const Named& entry : kTextKeys) {
    if (entry.name == key) return parse_text_spec(entry.key, spec);
  }
  // An unknown key refuses the whole layout, not just this piece.
  return std::nullopt;
}

std::string aligned(std::string text, BarAlign align, std::size_t width) {
  if (text.size() >= width) return text;
  const std::size_t pad = width - text.size();
  switch (align) {
    case BarAlign::left: return text + std::string(pad, ' ');
    case BarAlign::right: return std::string(pad, ' ') + text;
    case BarAlign::centre:
      // Centring puts the odd space on the right: a pad of 3 gives 1 space before and 2 after.
      return std::string(pad / 2, ' ') + text + std::string(pad - pad / 2, ' ');
  }
  return text;
}

std::string hms(std::uint64_t seconds) {
  char text[48];
  // Hours are unpadded and unbounded, while minutes and seconds take two digits: 3725 s prints
  // 1:02:05.
  std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  return text;
}

// Remaining time at the average rate so far; zero before the first step,
// when nothing is known, and after the last.
std::uint64_t eta_seconds(const BarSnapshot& s) {
  // An elapsed time of zero or below also gives 0, since no rate can be formed from it.
  if (s.pos == 0 || s.pos >= s.len || s.elapsed.count() <= 0) return 0;
  const double elapsed_s = static_cast<double>(s.elapsed.count()) * 1e-9;
  // With 30 of 100 steps done after 12 s, the ETA is 12·70/30 = 28 s.
  const double eta = elapsed_s * static_cast<double>(s.len - s.pos) / static_cast<double>(s.pos);
  // The cap is applied while still a double, so the cast to 64 bits stays in range; the fraction
  // is dropped.
  return static_cast<std::uint64_t>(std::min(eta, kMaxEtaSeconds));
}

}  // namespace

std::optional<BarLayout> parse_bar_layout(std::string_view layout) {
  BarLayout pieces;
  std::string literal;
  // Consecutive literal characters gather into one piece, pushed only before a placeholder or at
  // the end.
  auto flush_literal = [&] {
    if (literal.empty()) return;
    LayoutPiece piece;
    piece.text = std::move(literal);
    pieces.push_back(std::move(piece));
    literal.clear();
  };
  std::size_t i = 0;
  while (i < layout.size()) {
    const char c = layout[i];
    // A "}" outside a placeholder refuses the layout; the parser has no escape for a literal
    // brace.
    if (c == '}') return std::nullopt;
    if (c != '{') {
      literal += c;
      ++i;
      continue;
    }
    const std::size_t close = layout.find('}', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view body = layout.substr(i + 1, close - i - 1);
    // Refuses a second "{" before the closing brace, as in "{a{b}".
    if (body.find('{') != std::string_view::npos) return std::nullopt;
    auto piece = parse_placeholder(body);
    if (!piece) return std::nullopt;
    // The pending literal goes in first so the pieces keep template order.
    flush_literal();
    pieces.push_back(std::move(*piece));
    i = close + 1;
  }
  flush_literal();
  return pieces;
}

BarLayout bar_layout_or_default(std::string_view layout) {
  if (auto parsed = parse_bar_layout(layout)) return std::move(*parsed);
  // Dereferenced without a check: kDefaultBarLayout uses only the bar, pos and len keys, which
  // this parser accepts.
  return *parse_bar_layout(kDefaultBarLayout);
}

std::string format_hms(std::chrono::nanoseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  // duration_cast truncates toward zero, and anything not positive prints 0:00:00.
  return hms(seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0);
}

std::vector<BarSegment> render_bar(const BarLayout& layout, const BarSnapshot& snapshot) {
  BarSnapshot s = snapshot;
  // Clamping keeps the done cells within the width, so width − done − head below cannot underflow.
  s.pos = std::min(s.pos, s.len);
  std::vector<BarSegment> segments;
  for (const LayoutPiece& piece : layout) {
    using Key = LayoutPiece::Key;
    switch (piece.key) {
      case Key::literal: segments.push_back({piece.text, BarColour::none}); break;
      case Key::bar: {
        const std::size_t width = piece.bar_width;
        // An empty bar (len 0) has nothing left to do: draw it full.
        const std::size_t done = s.len == 0 ? width : scaled_floor(s.pos, s.len, width);
        // There is no head at pos 0, when nothing has started, or at len, when every cell is done.
        const std::size_t head = (s.pos > 0 && s.pos < s.len) ? 1 : 0;
        std::string done_text(done, kBarProgressChars[0]);
        if (head) done_text += kBarProgressChars[1];
        segments.push_back({std::move(done_text), piece.done_colour});
        segments.push_back({std::string(width - done - head, kBarProgressChars[2]),
                            piece.todo_colour});
        break;
      }
      default: {
        std::string text;
        if (piece.key == Key::elapsed_precise) text = format_hms(s.elapsed);
        if (piece.key == Key::pos) text = std::to_string(s.pos);
        if (piece.key == Key::len) text = std::to_string(s.len);
        if (piece.key == Key::percent) {
          // Rounded down, so 999 of 1000 shows 99 until pos reaches len; a len of 0 shows 100.
          text = std::to_string(s.len == 0 ? 100 : scaled_floor(s.pos, s.len, 100));
        }
        if (piece.key == Key::eta_precise) text = hms(eta_seconds(s));
        segments.push_back({aligned(std::move(text), piece.align, piece.width), BarColour::none});
        break;
      }
    }
  }
  return segments;
}

std::string compose_bar_line(const std::vector<BarSegment>& segments, bool colours,
                             std::size_t max_columns) {
  std::string line;
  // npos as the limit lets substr take each segment whole when max_columns is 0.
  std::size_t columns_left = max_columns == 0 ? std::string::npos : max_columns;
  for (const BarSegment& segment : segments) {
    // Only the text counts against the limit; colour codes are added after the cut, so they never
    // use up columns.
    const std::string_view text = std::string_view(segment.text).substr(0, columns_left);
    // Once the limit is used up, every later segment comes out empty and is skipped, which leaves
    // no stray colour codes.
    if (text.empty()) continue;
    if (max_columns != 0) columns_left -= text.size();
    const bool coloured = colours && segment.colour != BarColour::none;
    if (coloured) line += ansi_colour(segment.colour);
    line += text;
    if (coloured) line += kAnsiReset;
  }
  return line;
}

BarOutput standard_error_bar_output() {
  BarOutput output;
  output.now = [] { return std::chrono::steady_clock::now(); };
  // One locked write and flush per draw, so a bar line is never split by
  // other output on the same stream.
  output.write = [](std::string_view text) {
    flockfile(stderr);
    const bool written = std::fwrite(text.data(), 1, text.size(), stderr) == text.size();
    const bool flushed = std::fflush(stderr) == 0;
    funlockfile(stderr);
    return written && flushed;
  };
  const int fd = fileno(stderr);
  // The width is queried only for a terminal, so columns stays 0 (no limit) off a terminal or when
  // the query fails.
  output.is_terminal = isatty(fd) == 1;
  winsize size{};
  if (output.is_terminal && ioctl(fd, TIOCGWINSZ, &size) == 0) output.columns = size.ws_col;
  return output;
}

ProgressBar::ProgressBar(std::uint64_t length, std::string_view layout, BarOutput output)
    : length_(length), layout_(bar_layout_or_default(layout)), output_(std::move(output)) {
  start_ = output_.now();
  // The first deadline is set from the start: the first redraw comes after 50 ms on a terminal,
  // and nothing is attempted before kLogLineFirst off one.
  next_draw_ns_.store(output_.is_terminal
                          ? std::chrono::nanoseconds(kBarRedrawInterval).count()
                          : std::chrono::nanoseconds(kLogLineFirst).count());
  // The first draw is also made under the mutex, so write is only ever called while it is held.
  // Off a terminal this non-final draw writes nothing.
  std::lock_guard lock(draw_mutex_);
  draw_locked(std::chrono::nanoseconds(0), false);
}

ProgressBar::~ProgressBar() {
  try {
    std::lock_guard lock(draw_mutex_);
    // A newline is written only while a terminal line is open and unfinished, and only if writing
    // still works.
    if (!finished_ && drawn_ && !silenced_) output_.write("\n");
  } catch (...) {
    // Ending the line is cosmetic; a destructor must not throw.
  }
}

void ProgressBar::inc() {
  // Relaxed ordering suffices, since the count only needs to be atomic; readers clamp it to the
  // length.
  pos_.fetch_add(1, std::memory_order_relaxed);
  const std::int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(output_.now() - start_).count();
  // A cheap deadline check before any locking, so most calls return here.
  if (now_ns < next_draw_ns_.load(std::memory_order_relaxed)) return;
  // try_to_lock keeps workers from queueing behind a draw; a skipped redraw is done by a later
  // inc.
  std::unique_lock lock(draw_mutex_, std::try_to_lock);
  // Another worker is drawing, or drew after this worker read the deadline.
  if (!lock.owns_lock() || finished_ || silenced_ ||
      now_ns < next_draw_ns_.load(std::memory_order_relaxed)) {
    return;
  }
  // Off a terminal, log_line_locked moves the deadline itself, according to whether a line was
  // due.
  if (!output_.is_terminal) {
    log_line_locked(now_ns);
    return;
  }
  // The deadline moves before the draw so that workers checking it stop trying at once.
  next_draw_ns_.store(now_ns + std::chrono::nanoseconds(kBarRedrawInterval).count(),
                      std::memory_order_relaxed);
  draw_locked(std::chrono::nanoseconds(now_ns), false);
}

void ProgressBar::log_line_locked(std::int64_t now_ns) {
  using std::chrono::nanoseconds;
  const std::uint64_t pos = position();
  // A twentieth of the work, at least one step, earns a line: a length of 1000 needs 50 more
  // steps, and a length of 10 needs 1.
  const bool advanced = pos - logged_pos_ >= std::max<std::uint64_t>(length_ / kLogLineSteps, 1);
  const bool quiet_long = now_ns - logged_ns_ >= nanoseconds(kLogLineMaxQuiet).count();
  const bool first = logged_ns_ == 0;  // every line is written at least kLogLineFirst in
  if (!advanced && !quiet_long && !first) {
    // Looked at again a second later rather than after every ray.
    next_draw_ns_.store(now_ns + nanoseconds(std::chrono::seconds(1)).count(),
                        std::memory_order_relaxed);
    return;
  }
  logged_pos_ = pos;
  logged_ns_ = now_ns;
  // After a line, the next is not considered for kLogLineInterval.
  next_draw_ns_.store(now_ns + nanoseconds(kLogLineInterval).count(), std::memory_order_relaxed);
  const BarSnapshot snapshot{pos, length_, nanoseconds(now_ns)};
  write_locked(compose_bar_line(render_bar(layout_, snapshot), false, 0) + "\n");
}

void ProgressBar::write_locked(std::string_view text) {
  // Once silenced, every write is dropped. On the first failure the note goes through the same
  // output, and its result is ignored.
  if (silenced_ || output_.write(text)) return;
  silenced_ = true;
  output_.write(kProgressFailedNote);
}

void ProgressBar::finish() {
  std::lock_guard lock(draw_mutex_);
  // finished_ makes repeated calls do nothing and stops inc from drawing afterwards.
  if (finished_) return;
  finished_ = true;
  // The position is forced to the length, so the final line shows completion whatever count inc
  // reached.
  pos_.store(length_, std::memory_order_relaxed);
  if (silenced_) return;
  draw_locked(output_.now() - start_, true);
}

std::uint64_t ProgressBar::position() const {
  return std::min(pos_.load(std::memory_order_relaxed), length_);
}

void ProgressBar::draw_locked(std::chrono::nanoseconds elapsed, bool final_draw) {
  const BarSnapshot snapshot{position(), length_, elapsed};
  if (!output_.is_terminal) {
    // Logs get the final state only: one plain line, no redraw noise.
    if (final_draw) write_locked(compose_bar_line(render_bar(layout_, snapshot), false, 0) + "\n");
    return;
  }
  // Keep the last column free: a line that fills the terminal wraps on some
  // terminals, and "\r" would then redraw below instead of in place.
  const std::size_t max_columns = output_.columns > 1 ? output_.columns - 1 : 0;
  std::string line = "\r";
  line += compose_bar_line(render_bar(layout_, snapshot), true, max_columns);
  line += kAnsiClearToEndOfLine;
  if (final_draw) line += '\n';
  write_locked(line);
  // True after an in-place redraw and false once the final draw has ended the line, which tells
  // the destructor whether a newline is owed.
  drawn_ = !final_draw;
}

}  // namespace velm
