// The scan line's course, wake-ups and pixels.
#include "shell/scan_line.hpp"

#include <algorithm>
#include <cmath>

namespace plim::shell::scan_line {
namespace {

// Stretches of the cycle, as the page's keyframes name them (2 %, 48 %, 50 %).
constexpr Micros kFadedIn = kCycle * 2 / 100;
constexpr Micros kArrived = kCycle * 48 / 100;
constexpr Micros kFadedOut = kCycle * 50 / 100;

double fraction(Micros into, Micros from, Micros to) {
  return static_cast<double>(into - from) / static_cast<double>(to - from);
}

// Share of a box [0, length) that a Gaussian blur of deviation sigma spreads to the point at
// offset c: how CSS blurs a shadow (a blur radius r is a deviation of r / 2).
double blurred_box(double c, double length, double sigma) {
  const double s = sigma * std::sqrt(2.0);
  return 0.5 * (std::erf((length - c) / s) + std::erf(c / s));
}

struct Shadow {
  double blur;   // CSS blur radius, logical pixels
  double alpha;  // of the accent
};
constexpr Shadow kNearGlow{6, 0.20};
constexpr Shadow kFarGlow{20, 0.10};
constexpr double kLineAlpha = 0.15;
constexpr double kAccent[3] = {204, 204, 255};  // #CCCCFF

}  // namespace

double ease_in_out(double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  // cubic-bezier(0.42, 0, 0.58, 1): find the curve parameter whose x is x, answer its y.
  constexpr double x1 = 0.42, x2 = 0.58;
  auto curve_x = [](double s) {
    const double r = 1 - s;
    return 3 * r * r * s * x1 + 3 * r * s * s * x2 + s * s * s;
  };
  double lo = 0, hi = 1, s = x;
  for (int i = 0; i < 40; ++i) {  // x grows with s: halving to 1e-12 is plenty
    s = (lo + hi) / 2;
    (curve_x(s) < x ? lo : hi) = s;
  }
  return 3 * (1 - s) * s * s + s * s * s;
}

Frame frame_at(Micros into, double height) {
  const double bottom = std::max(0.0, height - kLineHeight);
  Frame f;
  if (into < kArrived) {
    f.top = bottom * ease_in_out(fraction(into, 0, kArrived));
  } else if (into < kFadedOut) {
    f.top = bottom;
  } else {
    f.top = bottom * (1 - ease_in_out(fraction(into, kFadedOut, kCycle)));
  }
  if (into < kFadedIn) {
    f.opacity = ease_in_out(fraction(into, 0, kFadedIn));
  } else if (into < kArrived) {
    f.opacity = 1;
  } else if (into < kFadedOut) {
    f.opacity = 1 - ease_in_out(fraction(into, kArrived, kFadedOut));
  } else {
    f.opacity = 0;
  }
  return f;
}

Micros Sweep::next_boundary(Micros now) const {
  if (now <= epoch_) return epoch_;
  const Micros cycles = (now - epoch_ + kCycle - 1) / kCycle;
  return epoch_ + cycles * kCycle;
}

Step Sweep::step(Micros now, bool may_run, bool active, double height) {
  if (!may_run) {
    pass_start_ = next_start_ = -1;
    return {};
  }
  if (pass_start_ < 0) {
    if (next_start_ < 0 && active) next_start_ = next_boundary(now);
    if (next_start_ >= 0 && now >= next_start_) {
      if (active) pass_start_ = next_start_;
      next_start_ = -1;
    }
  }
  if (pass_start_ >= 0) {
    const Micros into = now - pass_start_;
    if (into < kPass) {
      return {frame_at(into, height), std::min(now + kFrameStep, pass_start_ + kPass)};
    }
    pass_start_ = -1;
  }
  if (!active) {
    next_start_ = -1;
    return {};
  }
  if (next_start_ < 0) next_start_ = next_boundary(now);
  return {std::nullopt, next_start_};
}

Band render_band(int width, int scale) {
  Band band;
  band.width = std::max(0, width) * scale;
  band.height = kBandHeight * scale;
  band.pixels.assign(static_cast<std::size_t>(band.width) * band.height, 0);
  if (band.width == 0) return band;

  // Each shadow is the box blurred, and a blur of a box is the product of its blurs across and
  // down: two profiles per shadow, multiplied per pixel.
  auto across = [&](const Shadow& s) {
    std::vector<double> v(band.width);
    for (int i = 0; i < band.width; ++i) {
      v[i] = blurred_box((i + 0.5) / scale, width, s.blur / 2);
    }
    return v;
  };
  const std::vector<double> near_x = across(kNearGlow), far_x = across(kFarGlow);
  for (int j = 0; j < band.height; ++j) {
    const double y = (j + 0.5) / scale - kGlow;  // from the line's top
    const bool on_line = y >= 0 && y < kLineHeight;
    const double near_y = blurred_box(y, kLineHeight, kNearGlow.blur / 2);
    const double far_y = blurred_box(y, kLineHeight, kFarGlow.blur / 2);
    std::uint32_t* row = band.pixels.data() + static_cast<std::size_t>(j) * band.width;
    for (int i = 0; i < band.width; ++i) {
      // Shadows are drawn outside the line's box only; the nearer one lies over the farther.
      const double a = on_line ? kLineAlpha
                               : 1 - (1 - kNearGlow.alpha * near_x[i] * near_y) *
                                         (1 - kFarGlow.alpha * far_x[i] * far_y);
      auto channel = [a](double value) {
        return static_cast<std::uint32_t>(std::lround(a * value));
      };
      row[i] = channel(255) << 24 | channel(kAccent[0]) << 16 | channel(kAccent[1]) << 8 |
               channel(kAccent[2]);
    }
  }
  return band;
}

}  // namespace plim::shell::scan_line
