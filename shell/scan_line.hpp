// The scan line drawn by the shell above the page: its course over a cycle, when a window should
// wake to draw it, and the pixels of its glowing band. Platform-free; shell/gtk/scan_line_overlay
// puts it on screen. The page's own CSS form (page/styles.css, `#app::after`, used in a browser)
// describes the same line: keep the two in step.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace plim::shell::scan_line {

// Microseconds, on a monotonic clock.
using Micros = std::int64_t;

inline constexpr Micros kCycle = 12'000'000;  // one sweep down and the invisible way back up
inline constexpr Micros kPass = kCycle / 2;   // the visible half: fade in, move down, fade out
// The line is redrawn at most this often while it moves: about 30 frames a second, where the
// line in a 720 px window moves at most 6 px a frame. Measured with bench/shell/idle.mjs (2 cores,
// Xvfb, cairo renderer, window active and untouched for 60 s): the program and its processes use
// 1.12 % of a core at this step (the blank reference window 0.07 %). An earlier probe of the same
// drawing found a 50 ms step saved only a tenth (2.2 % against 1.97 %), for jumps half as long
// again.
inline constexpr Micros kFrameStep = 33'000;

// The line's height and glow, in logical pixels; the band drawn is the line with kGlow pixels of
// glow above and below it.
inline constexpr int kLineHeight = 1;
inline constexpr int kGlow = 20;  // the wider shadow's blur radius, as far as its glow reaches
inline constexpr int kBandHeight = kGlow + kLineHeight + kGlow;

// Where the line is at one moment: the top of the 1 px line in logical pixels from the top of
// the view, and its opacity (0 to 1).
struct Frame {
  double top = 0;
  double opacity = 0;
};

// The line `into` microseconds into its cycle (0 <= into < kCycle) over a view `height` pixels
// high: it fades in at the top by 2 % of the cycle, moves down until its bottom touches the
// bottom edge at 48 %, fades out there by 50 % and stays invisible for the rest, each stretch
// eased in and out (CSS `ease-in-out`, cubic-bezier(0.42, 0, 0.58, 1)).
Frame frame_at(Micros into, double height);

// CSS `ease-in-out` at x in [0, 1].
double ease_in_out(double x);

// What the window needs to do at one moment.
struct Step {
  std::optional<Frame> frame;  // the line to draw; none: draw nothing
  Micros wake_at = -1;         // when to step again; -1: not until something changes
};

// When the line sweeps. A pass starts only on a cycle boundary (epoch + n * kCycle) while the
// window is active, and runs to its end once started, whether or not the window stays active;
// between passes it asks for no wake-up but the next boundary, and none at all while the window
// is inactive. When it may not run (the window hidden or minimised, animations turned off) it
// stops at once and asks for nothing. One instance per window; not thread-safe.
class Sweep {
 public:
  // The first pass is due at epoch.
  explicit Sweep(Micros epoch) : epoch_(epoch), next_start_(epoch) {}

  // Call at every wake-up asked for and whenever may_run or active changes.
  Step step(Micros now, bool may_run, bool active, double height);

 private:
  Micros next_boundary(Micros now) const;

  Micros epoch_;
  Micros pass_start_ = -1;  // start of the pass being drawn; -1 between passes
  Micros next_start_;       // the boundary the next pass waits for; -1 when resting
};

// The band's pixels: premultiplied ARGB, one 32-bit word per pixel in native byte order (cairo's
// ARGB32), rows top to bottom, width * scale by kBandHeight * scale pixels. The line occupies
// logical rows [kGlow, kGlow + kLineHeight): accent at 15 %; around it two blurred shadows of a
// box `width` wide (6 px blur at 20 % accent, 20 px blur at 10 %), as CSS box-shadow draws them
// outside the box only; the accent is #CCCCFF.
struct Band {
  int width = 0;   // pixels
  int height = 0;  // pixels
  std::vector<std::uint32_t> pixels;
};
Band render_band(int width, int scale);

}  // namespace plim::shell::scan_line
