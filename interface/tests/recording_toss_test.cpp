// The toss physics and its gesture against the formulas, on an injected
// clock: pointer velocity, drop and throw targets, flights, landing,
// settling, prediction and the reduced-motion frames.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "interface/features/recording/anchored/toss_gesture.h"

namespace tavrin::features::recording::anchored {
namespace {

using namespace std::chrono_literals;
using toss::Edge;
using toss::Point;
using toss::TossArea;
using toss::TossPhase;
using toss_gesture::TossGesture;
using toss_gesture::TossProgress;

const toss_gesture::Instant t0 = toss_gesture::Instant{} + 1h;
toss_gesture::Instant at(double s) {
  return t0 + std::chrono::duration_cast<toss_gesture::Instant::duration>(std::chrono::duration<double>(s));
}
const TossArea kArea{1920, 1080, 0, 540};

toss::Toss held_at(Point p, Edge dock = Edge::bottom) {
  auto g = TossGesture::grab(dock, kArea, at(0), p.x, p.y);
  return g.toss;
}

TEST(TossGesture, VelocityFromTheLastSamples) {
  auto g = TossGesture::grab(Edge::bottom, kArea, at(0), 100, 100);
  EXPECT_EQ(g.velocity(at(0)), (Point{0, 0}));
  // 10 px in 1 ms: the span is raised to 1/60 s.
  g.drag(at(0.001), 110, 100);
  EXPECT_NEAR(g.velocity(at(0.001)).x, 600, 1e-9);
  // A drag to the held position records nothing.
  g.drag(at(0.002), 110, 100);
  EXPECT_EQ(g.samples.size(), 2u);
  // Samples older than 0.12 s go; a pointer that stopped for 0.15 s has no speed.
  g.drag(at(0.1), 150, 100);
  g.drag(at(0.121), 160, 100);
  ASSERT_EQ(g.samples.size(), 2u);
  EXPECT_NEAR(g.velocity(at(0.121)).x, (160 - 150) / 0.021, 1e-6);
  EXPECT_EQ(g.velocity(at(0.2711)), (Point{0, 0}));
  EXPECT_NE(g.velocity(at(0.27)), (Point{0, 0}));
}

TEST(Toss, DropsAndThrowsPickTheirEdge) {
  struct Case {
    const char* what;
    Point held, velocity;
    Edge dock, target;
  };
  const std::vector<Case> cases = {
      {"slow in the middle flies home", {960, 540}, {100, 0}, Edge::bottom, Edge::bottom},
      {"slow near the right", {1800, 540}, {0, 0}, Edge::bottom, Edge::right},
      {"slow near the top", {960, 100}, {0, 0}, Edge::bottom, Edge::top},
      {"299.9 uses the nearest edge", {960, 540}, {299.9, 0}, Edge::left, Edge::left},
      {"300 throws", {960, 540}, {300, 0}, Edge::left, Edge::right},
      {"straight down", {960, 300}, {0, 1500}, Edge::top, Edge::bottom},
      {"straight left", {960, 300}, {-1500, 0}, Edge::bottom, Edge::left},
      // G = (960, 540) + 0.6 (P - C); a diagonal reaching both walls together takes the horizontal one.
      {"diagonal tie", {960, 540}, {960, 540}, Edge::left, Edge::bottom},
      {"diagonal to the side wall first", {1500, 540}, {1000, 400}, Edge::bottom, Edge::right},
  };
  for (const Case& c : cases) {
    auto t = held_at(c.held, c.dock);
    t.release(c.velocity);
    EXPECT_EQ(t.target_edge, c.target) << c.what;
    EXPECT_FALSE(t.held) << c.what;
  }
}

TEST(Toss, ReleaseClampsTheSpeedAndShapesTheFlight) {
  auto t = held_at({960, 540});
  t.release({3000, 0});
  EXPECT_NEAR(std::hypot(t.velocity.x, t.velocity.y), 2800, 1e-9);
  EXPECT_NEAR(t.velocity.y, 0, 1e-12);
  ASSERT_TRUE(t.flight);
  EXPECT_EQ(t.phase, TossPhase::Flying);
  auto u = held_at({960, 540});
  u.release({0, -2800});
  EXPECT_EQ(u.velocity, (Point{0, -2800}));
  // Towards a corner: the control point stays 31 px inside; durations stay in [0.3, 0.62].
  auto corner = held_at({1900, 1070});
  corner.position = {1900, 1070};
  corner.release({2800, 2800});
  ASSERT_TRUE(corner.flight);
  EXPECT_EQ(corner.flight->control, (Point{1920 - 31, 1080 - 31}));
  EXPECT_GE(corner.flight->duration, 0.3);
  auto far = held_at({40, 540});
  far.position = {40, 100};
  far.release({2800, 0});
  ASSERT_TRUE(far.flight);
  EXPECT_DOUBLE_EQ(far.flight->duration, 0.62);
  // A second release does nothing.
  const auto before = far.flight->end;
  far.release({-2800, 0});
  EXPECT_EQ(far.flight->end, before);
}

TEST(Toss, ASlowReleaseAtTheRestPointDocksWithoutAFlight) {
  auto t = held_at({961, 1040});  // the bottom rest point is (960, 1040), where a grab starts
  t.release({0, 0});
  EXPECT_EQ(t.phase, TossPhase::Docking);
  EXPECT_FALSE(t.flight);
  EXPECT_EQ(t.target_edge, Edge::bottom);
}

TEST(Toss, SpringsPopAndSettleWithTheirOvershoot) {
  double peak = 0, peak_at = 0;
  for (double p = 0; p <= 1; p += 1e-4)
    if (toss::pop(p) > peak) peak = toss::pop(p), peak_at = p;
  EXPECT_NEAR(peak, 1.139, 2e-3);
  EXPECT_NEAR(peak_at, 0.253, 2e-3);
  double top = 0;
  for (double r = 0; r <= 1; r += 1e-4) top = std::max(top, toss::settle(r));
  EXPECT_NEAR(top - 1, 0.028, 2e-3);
  EXPECT_EQ(toss::pop(-1), 0);
  EXPECT_EQ(toss::settle(2), 1);
}

TEST(TossGesture, PredictionFollowsASlowPointerNearAnotherEdge) {
  auto g = TossGesture::grab(Edge::bottom, kArea, at(0), 1700, 540);
  // Slowly near the right edge: predicted, and the highlight fades in over 0.15 s.
  double now = 0;
  for (int k = 1; k <= 10; ++k) {
    now = k * 0.02;
    g.drag(at(now), 1700 + k * 2, 540);
    g.advance(at(now), false);
    if (k == 5) {
      EXPECT_NEAR(g.toss.highlight, 0.1 / 0.15, 1e-9);
    }
  }
  EXPECT_EQ(g.toss.predicted_edge, Edge::right);
  EXPECT_EQ(g.toss.last_predicted_edge, Edge::right);
  EXPECT_EQ(g.toss.highlight, 1);
  // Fast: the prediction goes, the last one stays, the highlight fades.
  g.drag(at(now + 0.01), 1500, 200);
  g.advance(at(now + 0.01), false);
  EXPECT_FALSE(g.toss.predicted_edge);
  EXPECT_EQ(g.toss.last_predicted_edge, Edge::right);
  EXPECT_NEAR(g.toss.highlight, 1 - 0.01 / 0.15, 1e-9);
  // Near the edge it was grabbed from: nothing predicted.
  auto home = TossGesture::grab(Edge::bottom, kArea, at(0), 960, 1040);
  home.drag(at(0.5), 900, 1060);
  home.advance(at(0.52), false);
  EXPECT_FALSE(home.toss.predicted_edge);
  EXPECT_FALSE(home.toss.last_predicted_edge);
}

TEST(TossGesture, AThrowFliesLandsSquashesSettlesAndFinishes) {
  auto g = TossGesture::grab(Edge::bottom, kArea, at(0), 960, 1040);
  // The first frame's step is the time since the grab, at most 1/30 s.
  g.advance(at(0.01), false);
  EXPECT_NEAR(g.toss.progress, 0.02, 1e-12);
  double now = 0.01;
  for (int k = 1; k <= 10; ++k) {
    now += 0.016;
    g.drag(at(now), 960 + k * 60, 1040 - k * 20);
    g.advance(at(now), false);
  }
  g.toss.release(g.velocity(at(now)));
  ASSERT_EQ(g.toss.phase, TossPhase::Flying);
  EXPECT_EQ(g.toss.target_edge, Edge::right);
  std::vector<TossPhase> phases;
  double squash = 0;
  int docked = 0;
  TossProgress progress = TossProgress::Running;
  for (int frame = 0; frame < 400 && progress != TossProgress::Finished; ++frame) {
    now += 1.0 / 60;
    progress = g.advance(at(now), false);
    docked += progress == TossProgress::Docked;
    if (phases.empty() || phases.back() != g.toss.phase) phases.push_back(g.toss.phase);
    if (g.toss.phase == TossPhase::Docking) squash = std::max(squash, g.toss.impact);
  }
  EXPECT_EQ(progress, TossProgress::Finished);
  EXPECT_EQ(docked, 1);
  EXPECT_EQ(phases, (std::vector<TossPhase>{TossPhase::Flying, TossPhase::Docking, TossPhase::Docked,
                                            TossPhase::Done}));
  EXPECT_GT(squash, 0.35);
  EXPECT_EQ(g.toss.position, (Point{1880, 540}));
  EXPECT_DOUBLE_EQ(g.toss.angle, -std::numbers::pi / 2);
  EXPECT_EQ(g.toss.impact_direction, (Point{1, 0}));
  EXPECT_EQ(g.toss.fade, 1);
  // Later frames stay finished.
  EXPECT_EQ(g.advance(at(now + 1), false), TossProgress::Finished);
}

TEST(TossGesture, UnderReducedMotionAThrowDocksOnTheSecondFrameAndFinishesOnTheThird) {
  auto g = TossGesture::grab(Edge::top, kArea, at(0), 960, 40);
  g.drag(at(0.01), 960, 200);
  g.toss.release(g.velocity(at(0.01)));
  ASSERT_EQ(g.toss.phase, TossPhase::Flying);
  EXPECT_EQ(g.toss.target_edge, Edge::bottom);
  EXPECT_EQ(g.advance(at(0.02), true), TossProgress::Running);
  EXPECT_EQ(g.toss.phase, TossPhase::Docking);
  EXPECT_EQ(g.advance(at(0.03), true), TossProgress::Docked);
  EXPECT_EQ(g.advance(at(0.04), true), TossProgress::Finished);
}

TEST(Toss, DockingTurnsTheShortWayRound) {
  auto t = held_at({1800, 540}, Edge::right);
  t.angle = toss::edge_angle(Edge::right);
  t.release({0, 0});
  t.target_edge = Edge::top;  // from −π/2 to π: a quarter turn backwards
  t.phase = TossPhase::Docking;
  t.angle_start = t.angle;
  t.progress = 0.5;
  t.step(0.2);
  EXPECT_LT(t.angle, -std::numbers::pi / 2);
}

}  // namespace
}  // namespace tavrin::features::recording::anchored
