// The glow model against its formulas on an injected clock: the level
// mapping, the smoothed history and its trimming, the delayed segments, the
// eased factors, the stopped clock of a pause and reduced motion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "interface/features/recording/edge_glow/edge_glow.h"
#include "interface/theme/motion.h"

namespace tavrin::features::recording::edge_glow {
namespace {

using namespace std::chrono_literals;

const Instant t0 = Instant{} + 1h;
Instant at(double seconds) {
  return t0 + std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(seconds));
}

GlowInputs listening(float db) {
  GlowInputs in;
  in.level_db = db;
  in.active = true;
  return in;
}

double delay(int i) { return 0.4 * std::min(1.0, std::abs(2 * (i + 0.5) / 48 - 1)); }

TEST(GlowModel, LevelMapping) {
  struct Case {
    float db;
    double target;
  };
  const float inf = std::numeric_limits<float>::infinity();
  for (const Case& c : std::vector<Case>{{-60, 0},
                                         {-44, 0},
                                         {-30, 0.5},
                                         {-16, 1},
                                         {-3, 1},
                                         {std::numeric_limits<float>::quiet_NaN(), 0},
                                         {inf, 0},
                                         {-inf, 0}})
    EXPECT_DOUBLE_EQ(level_target(listening(c.db)), c.target) << c.db;
  for (auto flag : {&GlowInputs::processing, &GlowInputs::paused, &GlowInputs::error}) {
    GlowInputs in = listening(-16);
    in.*flag = true;
    EXPECT_EQ(level_target(in), 0);
  }
}

TEST(GlowModel, SmoothingRisesFastAndFallsSlowly) {
  std::vector<LevelSample> h{{1, 0, 0}};
  trail::append(h, 0, 0.2);
  EXPECT_NEAR(h.back().smoothed, 1 - std::exp(-0.2 / 0.07), 1e-12);
  EXPECT_NEAR(h.back().smoothed, 0.943, 5e-4);
  std::vector<LevelSample> f{{0, 1, 0}};
  trail::append(f, 0, 0.2);
  EXPECT_NEAR(f.back().smoothed, 0.435, 5e-4);
  // Looked up between samples, and before the first (or at NaN) from the first.
  EXPECT_NEAR(trail::smoothed_at(h, 0.1), 1 - std::exp(-0.1 / 0.07), 1e-12);
  EXPECT_EQ(trail::smoothed_at(h, -1), 0);
  EXPECT_EQ(trail::smoothed_at(h, std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(GlowModel, TrimKeepsOneSampleOlderThanTheWindow) {
  std::vector<LevelSample> h{{0, 0, 0}};
  for (int k = 1; k <= 16; ++k) trail::append(h, 0.5, k * 0.125);
  // At 2 s the window starts after 1.2 s: 1.25 .. 2 inside, 1.125 the one older sample.
  ASSERT_EQ(h.size(), 8u);
  EXPECT_EQ(h.front().time, 1.125);
  EXPECT_EQ(h[1].time, 1.25);
  // Two samples only: nothing to drop.
  std::vector<LevelSample> two{{0, 0, 0}};
  trail::append(two, 1, 5);
  EXPECT_EQ(two.size(), 2u);
}

// A known level over time: silence, then -16 dB from 0.1 s, then -44 dB
// from 0.4 s, with the expected value of every segment in closed form.
TEST(GlowModel, SegmentsLevelAndFactorsFollowAKnownLevelOverTime) {
  EdgeGlow glow(listening(-160), at(0));
  glow.update(listening(-16), at(0.1));
  glow.update(listening(-44), at(0.4));
  const double peak = 1 - std::exp(-0.3 / 0.07);
  auto expected = [&](double q) {
    if (q < 0.1) return 0.0;
    if (q < 0.4) return 1 - std::exp(-(q - 0.1) / 0.07);
    return peak * std::exp(-(q - 0.4) / 0.24);
  };
  for (double now : {0.05, 0.2, 0.35, 0.45, 0.6, 0.8, 1.2}) {
    const GlowFrame f = glow.frame(at(now), 12);
    EXPECT_NEAR(f.clock, now, 1e-9);
    EXPECT_NEAR(f.level, expected(now), 1e-9) << now;
    for (int i = 0; i < kSegments; ++i)
      EXPECT_NEAR(f.segments[std::size_t(i)], expected(now - delay(i)), 1e-9) << now << " segment " << i;
    // Presence comes in linearly over 0.55 s.
    EXPECT_NEAR(f.enter, std::min(now / 0.55, 1.0), 1e-9) << now;
    EXPECT_EQ(f.exit, 0);
    EXPECT_EQ(f.alive, 1);
    EXPECT_EQ(f.processing, 0);
    EXPECT_EQ(f.card_height, 12);
  }
  // The middle segments lead the ends.
  const GlowFrame rising = glow.frame(at(0.35), 0);
  EXPECT_GT(rising.segments[23], rising.segments[10]);
  EXPECT_GT(rising.segments[10], rising.segments[0]);
  EXPECT_NEAR(rising.segments[23], rising.segments[24], 1e-12);
  EXPECT_NEAR(rising.segments[0], rising.segments[47], 1e-12);

  // Processing eases in over 0.7 s; pausing, errors and leaving follow their own tweens.
  GlowInputs processing = listening(-44);
  processing.processing = true;
  glow.update(processing, at(1.5));
  EXPECT_NEAR(glow.frame(at(1.85), 0).processing, theme::motion::cubic_bezier(0.42f, 0, 0.58f, 1, 0.5f),
              1e-6);
  EXPECT_EQ(glow.frame(at(2.2), 0).processing, 1);
  GlowInputs gone = processing;
  gone.active = false;
  glow.update(gone, at(3));
  const GlowFrame leaving = glow.frame(at(3 + 0.225), 0);
  EXPECT_EQ(leaving.enter, 1);
  EXPECT_NEAR(leaving.exit, 0.5, 1e-9);
  EXPECT_TRUE(glow.is_animating(at(3.4)));
  EXPECT_FALSE(glow.is_animating(at(3.8)));
}

TEST(GlowModel, APauseHoldsTheWaveAndTheResumeShowsTheDecay) {
  EdgeGlow glow(listening(-16), at(0));
  const GlowFrame before = glow.frame(at(1), 0);
  GlowInputs paused = listening(-16);
  paused.paused = true;
  glow.update(paused, at(1));
  ASSERT_TRUE(glow.frozen_at());
  EXPECT_NEAR(*glow.frozen_at(), 1, 1e-9);
  // Held still through the pause while alive fades over 0.25 s.
  for (double now : {1.5, 2.5, 3.9}) {
    const GlowFrame f = glow.frame(at(now), 0);
    EXPECT_NEAR(f.clock, 1, 1e-9);
    for (int i = 0; i < kSegments; ++i)
      EXPECT_NEAR(f.segments[std::size_t(i)], before.segments[std::size_t(i)], 1e-12);
  }
  EXPECT_NEAR(glow.frame(at(1.125), 0).alive, 0.5, 1e-6);
  EXPECT_FALSE(glow.is_animating(at(2)));
  glow.update(listening(-16), at(4));
  const GlowFrame after = glow.frame(at(4), 0);
  EXPECT_NEAR(after.clock, 4, 1e-9);
  // Samples taken in the pause carried the target 0: the level fell with the slow constant.
  EXPECT_NEAR(after.level, before.level * std::exp(-3 / 0.24), 1e-6);
  EXPECT_LT(after.level, 1e-5);
}

TEST(GlowModel, ReducedMotionShowsOneLevelAndStopsAnimating) {
  GlowInputs in = listening(-30);
  in.reduced_motion = true;
  EdgeGlow glow(in, at(0));
  in.level_db = -16;
  glow.update(in, at(0.5));
  const GlowFrame mid = glow.frame(at(0.56), 0);
  EXPECT_EQ(mid.clock, 0);
  EXPECT_EQ(mid.enter, 1);
  EXPECT_EQ(mid.exit, 0);
  for (double s : mid.segments) EXPECT_EQ(s, mid.level);
  EXPECT_GT(mid.level, 0.5);
  EXPECT_LT(mid.level, 1);
  EXPECT_TRUE(glow.is_animating(at(0.56)));
  EXPECT_EQ(glow.frame(at(0.7), 0).level, 1);
  EXPECT_FALSE(glow.is_animating(at(0.7)));
}

TEST(GlowModel, ActiveAgainChangesNothingAndANewRecordingRestartsTheHistory) {
  EdgeGlow glow(listening(-16), at(0));
  glow.update(listening(-20), at(0.3));
  const auto history = glow.history();
  glow.update(listening(-20), at(0.5));
  EXPECT_EQ(glow.history(), history);
  GlowInputs idle = listening(-20);
  idle.active = false;
  glow.update(idle, at(0.6));
  EXPECT_EQ(glow.history(), history);
  EXPECT_TRUE(glow.frozen_at());
  glow.update(listening(-20), at(2));
  ASSERT_EQ(glow.history().size(), 1u);
  EXPECT_EQ(glow.history().front(), (LevelSample{0, 0, 0}));
  EXPECT_FALSE(glow.frozen_at());
  EXPECT_EQ(glow.frame(at(2), 0).clock, 0);
}

}  // namespace
}  // namespace tavrin::features::recording::edge_glow
