// The scan line's course (against what a browser computes for the page's CSS keyframes), when a
// window wakes to draw it, and its band's pixels.
#include "shell/scan_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plim::shell::scan_line {
namespace {

constexpr Micros kMs = 1000;

// getComputedStyle(#app::after) of the page's keyframes in Chromium, with the animation paused
// at each time, in a view 701 px high (the line's top then ends at 700).
TEST(ScanLineCourse, FollowsThePageKeyframes) {
  struct Case {
    Micros ms;
    double top, opacity;
  };
  const Case cases[] = {
      {0, 0, 0},
      {60, 0.144204, 0.129162},
      {120, 0.579509, 0.5},
      {180, 1.30991, 0.870838},
      {240, 2.33936, 1},
      {1000, 42.7302, 1},
      {2880, 350, 1},
      {4000, 563.852, 1},
      {5500, 697.25, 1},
      {5760, 700, 1},
      {5820, 700, 0.870838},
      {5880, 700, 0.5},
      {5940, 700, 0.129162},
      {6000, 700, 0},
      {9000, 350, 0},
      {11999, 3.67458e-05, 0},
  };
  for (const Case& c : cases) {
    const Frame f = frame_at(c.ms * kMs, 701);
    EXPECT_NEAR(f.top, c.top, 1e-3) << "at " << c.ms << " ms";
    EXPECT_NEAR(f.opacity, c.opacity, 1e-4) << "at " << c.ms << " ms";
  }
}

TEST(ScanLineCourse, EaseInOutIsTheCssCurve) {
  EXPECT_EQ(ease_in_out(-1), 0);
  EXPECT_EQ(ease_in_out(2), 1);
  EXPECT_NEAR(ease_in_out(0.5), 0.5, 1e-9);
  EXPECT_NEAR(ease_in_out(0.25), 0.129162, 1e-5);
}

// One call of Sweep::step and what it must answer.
struct Call {
  Micros at;  // since the epoch
  bool may_run, active;
  bool draws;
  Micros wake;  // since the epoch; -1: none
};

struct SweepCase {
  std::string name;
  std::vector<Call> calls;
};

constexpr Micros kEnd = kPass;  // the end of the first pass

class SweepTest : public testing::TestWithParam<SweepCase> {};

TEST_P(SweepTest, AnswersEachStep) {
  constexpr Micros kEpoch = 5'000'000;
  Sweep sweep(kEpoch);
  for (const Call& c : GetParam().calls) {
    const Step step = sweep.step(kEpoch + c.at, c.may_run, c.active, 701);
    EXPECT_EQ(step.frame.has_value(), c.draws) << "at " << c.at;
    EXPECT_EQ(step.wake_at, c.wake < 0 ? -1 : kEpoch + c.wake) << "at " << c.at;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepTest,
    testing::Values(
        SweepCase{"ActiveWindowSweepsThenWaitsForTheNextCycle",
                  {{0, true, true, true, kFrameStep},
                   {kFrameStep, true, true, true, 2 * kFrameStep},
                   {kEnd - 10 * kMs, true, true, true, kEnd},
                   {kEnd, true, true, false, kCycle},
                   {kCycle, true, true, true, kCycle + kFrameStep}}},
        SweepCase{"FirstPassStartsAtTheEpochWhenSteppedLate",
                  {{5 * kMs, true, true, true, 5 * kMs + kFrameStep}}},
        SweepCase{"InactiveWindowFinishesItsPassThenRests",
                  {{0, true, true, true, kFrameStep},
                   {kFrameStep, true, false, true, 2 * kFrameStep},
                   {kEnd, true, false, false, -1}}},
        SweepCase{"ActivatedMidCycleWaitsForTheNextBoundary",
                  {{0, true, false, false, -1},
                   {2 * kCycle + 1000 * kMs, true, true, false, 3 * kCycle},
                   {3 * kCycle + 2 * kMs, true, true, true, 3 * kCycle + 2 * kMs + kFrameStep}}},
        SweepCase{"BoundaryReachedWhileInactiveRests",
                  {{kEnd, true, true, false, kCycle}, {kCycle, true, false, false, -1}}},
        SweepCase{"HiddenStopsAtOnceAndResumesOnABoundary",
                  {{0, true, true, true, kFrameStep},
                   {2 * kFrameStep, false, true, false, -1},
                   {3 * kFrameStep, true, true, false, kCycle}}},
        SweepCase{"EarlyWakeUpKeepsWaiting",
                  {{kEnd, true, true, false, kCycle}, {kCycle - kMs, true, true, false, kCycle}}}),
    [](const testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

std::uint32_t alpha(std::uint32_t pixel) { return pixel >> 24; }

TEST(ScanLineBand, LineAndGlowAsTheCssShadowsDrawThem) {
  const Band band = render_band(300, 1);
  ASSERT_EQ(band.width, 300);
  ASSERT_EQ(band.height, kBandHeight);
  auto at = [&](int x, int y) { return band.pixels[static_cast<std::size_t>(y) * 300 + x]; };
  // The line: #CCCCFF at 15 %, premultiplied.
  EXPECT_EQ(at(150, kGlow), 0x261F1F26u);
  // The glow is symmetric, fades away from the line, and is gone at the band's edges.
  for (int d = 1; d <= kGlow; ++d) {
    EXPECT_EQ(at(150, kGlow - d), at(150, kGlow + d)) << d;
    EXPECT_LE(alpha(at(150, kGlow + d)), alpha(at(150, kGlow + d - 1))) << d;
  }
  EXPECT_GT(alpha(at(150, kGlow + 1)), 0u);
  EXPECT_EQ(alpha(at(150, 0)), 0u);
  // The line ends at the window's edges, so its glow is weaker there.
  EXPECT_LT(alpha(at(0, kGlow + 1)), alpha(at(150, kGlow + 1)));
}

TEST(ScanLineBand, ScaledForDenseScreens) {
  const Band one = render_band(100, 1);
  const Band two = render_band(100, 2);
  ASSERT_EQ(two.width, 200);
  ASSERT_EQ(two.height, 2 * kBandHeight);
  // The line covers two device rows, and the glow a logical pixel away matches the scale-1 one.
  EXPECT_EQ(two.pixels[2 * kGlow * 200 + 100], one.pixels[kGlow * 100 + 50]);
  EXPECT_EQ(two.pixels[(2 * kGlow + 1) * 200 + 100], one.pixels[kGlow * 100 + 50]);
  EXPECT_NEAR(static_cast<int>(alpha(two.pixels[(2 * kGlow + 2) * 200 + 100])),
              static_cast<int>(alpha(one.pixels[(kGlow + 1) * 100 + 50])), 1);
}

TEST(ScanLineBand, EmptyWidthHasNoPixels) { EXPECT_TRUE(render_band(0, 1).pixels.empty()); }

}  // namespace
}  // namespace plim::shell::scan_line
