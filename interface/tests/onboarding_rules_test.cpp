// The onboarding's pure rules: permission readings, what Continue and Back
// do from each state, when Continue is available, the intro curves, the
// miniature panel's level and bars, the grant pulse and the background.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "interface/features/onboarding/background.h"
#include "interface/features/onboarding/completion_pulse.h"
#include "interface/features/onboarding/flow.h"
#include "interface/features/onboarding/welcome.h"
#include "interface/features/onboarding/welcome_recorder_panel.h"

namespace tavrin::features::onboarding {
namespace {

using namespace std::chrono_literals;
using tavrin_core::models::PermissionState;
using Clock = std::chrono::steady_clock;
using S = OnboardingStep;
// Checks the onboarding's decisions by plain calls: a test builds a small value, hands it to a
// rule and compares the result, with no window, core or event loop. Rules that depend on time take
// the instant as an argument, so a test places it at an offset from a fixed start instead of
// waiting. The flow tests share one idea: a locked state remembers the practice step but shows
// Permissions. Values are initialised by position, so reordering the fields of the navigation or
// permission types changes what the tables mean.
constexpr auto G = PermissionState::Granted, D = PermissionState::Denied, U = PermissionState::Unavailable;

// The input lists microphone, text, shortcuts, while the reading puts text and shortcuts first and
// the microphone last. The microphone keeps three outcomes, with Unavailable read as not yet
// requested; the other two shrink to granted or not. One missing grant is enough to make all()
// false.
TEST(OnboardingPermissions, StatusesReduceAsTheViewReadsThem) {
  struct Case {
    tavrin_core::models::Permissions in;
    PermissionReadings out;
    bool all;
  } cases[] = {
      {{G, G, G}, {true, true, MicrophoneAccess::Granted}, true},
      {{D, G, G}, {true, true, MicrophoneAccess::Denied}, false},
      {{U, G, G}, {true, true, MicrophoneAccess::NotRequested}, false},
      // Another Wayland compositor.
      {{G, U, U}, {false, false, MicrophoneAccess::Granted}, false},
      {{G, D, G}, {false, true, MicrophoneAccess::Granted}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reduce(c.in), c.out);
    EXPECT_EQ(reduce(c.in).all(), c.all);
  }
}

// The byte comes from storage and may hold a value with no step, so 4 and 255 fall back to the
// start instead of becoming an invalid enumerator.
TEST(OnboardingSteps, StoredBytesAboveThreeAreWelcome) {
  EXPECT_EQ(step_from_byte(2), S::TryItOut);
  EXPECT_EQ(step_from_byte(3), S::TryPrompt);
  EXPECT_EQ(step_from_byte(4), S::Welcome);
  EXPECT_EQ(step_from_byte(255), S::Welcome);
}

// NavigationState reads as step, locked, finishing. In the first row the saved step is TryItOut
// but the lock shows Permissions, so with every permission granted the lock clears, the step stays
// TryItOut and the outgoing page is Permissions.
TEST(OnboardingContinue, EveryRowOfTheTable) {
  // `stays` marks just the row that starts the completion wait. A press refused for a missing
  // permission also leaves the state as it was, yet reports false.
  struct Case {
    NavigationState before;
    bool all;
    NavigationState after;
    S outgoing;
    bool stays;
  } cases[] = {
      {{S::TryItOut, true, false}, true, {S::TryItOut, false, false}, S::Permissions, false},
      {{S::TryPrompt, true, true}, true, {S::TryPrompt, false, true}, S::Permissions, false},
      {{S::TryItOut, true, false}, false, {S::TryItOut, true, false}, S::Permissions, false},
      {{S::Welcome, false, false}, false, {S::Permissions, false, false}, S::Welcome, false},
      {{S::Permissions, false, false}, true, {S::TryItOut, false, false}, S::Permissions, false},
      {{S::Permissions, false, false}, false, {S::Permissions, false, false}, S::Permissions, false},
      {{S::TryItOut, false, false}, true, {S::TryPrompt, false, false}, S::TryItOut, false},
      {{S::TryPrompt, false, false}, true, {S::TryPrompt, false, true}, S::TryPrompt, true},
      {{S::TryItOut, false, false}, false, {S::TryItOut, true, false}, S::TryItOut, false},
      {{S::TryPrompt, false, false}, false, {S::TryPrompt, true, false}, S::TryPrompt, false},
  };
  for (const auto& c : cases) {
    const auto out = on_continue(c.before, c.all);
    EXPECT_EQ(out.next, c.after) << static_cast<int>(c.before.step) << " locked " << c.before.locked;
    EXPECT_EQ(out.outgoing, c.outgoing);
    EXPECT_EQ(out.stays, c.stays);
  }
}

TEST(OnboardingBack, GoesToTheStepBeforeTheShownOneAndForgetsTheLock) {
  // From a locked Permissions page Back leads to Welcome, forgetting the saved step.
  auto out = on_back({S::TryPrompt, true, false});
  // The saved step is TryPrompt, but Back counts from the shown page, Permissions, whose
  // predecessor is Welcome.
  EXPECT_EQ(out.next, (NavigationState{S::Welcome, false, false}));
  EXPECT_EQ(out.outgoing, S::Permissions);
  out = on_back({S::TryPrompt, false, false});
  EXPECT_EQ(out.next.step, S::TryItOut);
  // Nothing comes before Welcome, so Back there is harmless and returns the same step.
  EXPECT_EQ(on_back({S::Welcome, false, false}).next.step, S::Welcome);
}

TEST(OnboardingContinue, AvailabilityByStepAndIntro) {
  // An hour past the epoch keeps t0 distinct from the default instant held by the skipped and
  // waiting clocks.
  const auto t0 = Clock::time_point{} + 1h;
  const IntroClock started{IntroClock::Kind::Started, t0};
  const IntroClock skipped{IntroClock::Kind::Skipped, {}};
  const IntroClock waiting{IntroClock::Kind::NotStarted, {}};
  // A clock that has not started never counts as elapsed, even five seconds on.
  EXPECT_FALSE(continue_enabled({S::Welcome, false, false}, true, waiting, t0 + 5s));
  EXPECT_FALSE(continue_enabled({S::Welcome, false, false}, true, started, t0 + 830ms));
  // The threshold is inclusive: 830 ms is too early, 840 ms is enough. Passing false for the
  // permissions shows that Welcome does not ask for them.
  EXPECT_TRUE(continue_enabled({S::Welcome, false, false}, false, started, t0 + 840ms));
  EXPECT_TRUE(continue_enabled({S::Welcome, false, false}, false, skipped, t0));
  EXPECT_TRUE(continue_enabled({S::Permissions, false, false}, true, skipped, t0));
  EXPECT_FALSE(continue_enabled({S::Permissions, false, false}, false, skipped, t0));
  // An unlocked practice step accepts the press even without permissions; on_continue then answers
  // by locking it.
  EXPECT_TRUE(continue_enabled({S::TryItOut, false, false}, false, skipped, t0));
  EXPECT_FALSE(continue_enabled({S::TryItOut, true, false}, false, skipped, t0));
  EXPECT_TRUE(continue_enabled({S::TryItOut, true, false}, true, skipped, t0));
  EXPECT_FALSE(continue_enabled({S::TryPrompt, false, true}, true, skipped, t0));
  EXPECT_FALSE(shows_continue({S::TryPrompt, false, true}));
  // A lock during the completion wait: Continue brings the user back.
  EXPECT_TRUE(shows_continue({S::TryPrompt, true, true}));
  EXPECT_TRUE(continue_enabled({S::TryPrompt, true, true}, true, skipped, t0));
  EXPECT_FALSE(continue_enabled({S::TryPrompt, true, true}, false, skipped, t0));
}

TEST(OnboardingContinue, WelcomePresenceSpringsInAfterTheThreshold) {
  const auto t0 = Clock::time_point{} + 1h;
  const IntroClock started{IntroClock::Kind::Started, t0};
  EXPECT_EQ(welcome_presence(S::Welcome, {IntroClock::Kind::NotStarted, {}}, t0), 0);
  // At exactly 840 ms the button is already enabled but still fully transparent, because the
  // spring starts from that moment.
  EXPECT_EQ(welcome_presence(S::Welcome, started, t0 + 840ms), 0);
  EXPECT_EQ(welcome_presence(S::Welcome, {IntroClock::Kind::Skipped, {}}, t0), 1);
  EXPECT_EQ(welcome_presence(S::Permissions, started, t0), 1);
  // The spring is critically damped with a 0.35 s response. 940 ms is 0.1 s past the threshold, so
  // x is about 1.795 and the presence about 0.536.
  const float x = 2 * 3.14159265f / 0.35f * 0.1f;
  EXPECT_NEAR(welcome_presence(S::Welcome, started, t0 + 940ms), 1 - (1 + x) * std::exp(-x), 1e-4);
  EXPECT_GT(welcome_presence(S::Welcome, started, t0 + 2s), 0.999f);
}

TEST(IntroFrame, ValuesAtTheTimesThatMatter) {
  using welcome::IntroFrame;
  // No elapsed time means the settled picture, whereas zero elapsed means nothing has appeared
  // yet.
  EXPECT_EQ(IntroFrame::at(std::nullopt), (IntroFrame{1, 1, 1, 1, 1}));
  EXPECT_EQ(IntroFrame::at(0.0f), (IntroFrame{0, 0, 0, 0, 0}));
  EXPECT_EQ(IntroFrame::at(0.5f).panel, 0);
  EXPECT_FLOAT_EQ(IntroFrame::at(0.94f).hint, 1);
  EXPECT_FLOAT_EQ(IntroFrame::at(1.2f).glow, 1);
  EXPECT_FLOAT_EQ(IntroFrame::at(0.98f).title, 1);
  EXPECT_FLOAT_EQ(IntroFrame::at(0.98f).subtitle, 1);
  EXPECT_NEAR(IntroFrame::at(2.2f).panel, 0.99999f, 1e-5);
  // The panel approaches its end without reaching it by 2.2 s, so code must not wait for an exact
  // 1.
  EXPECT_LT(IntroFrame::at(2.2f).panel, 1);
  // Every value rises from its start.
  const auto early = IntroFrame::at(0.4f), later = IntroFrame::at(0.7f);
  EXPECT_LT(early.title, later.title);
  EXPECT_LT(early.glow, later.glow);
}

TEST(WelcomeRecorderPanel, LevelAndBarsStayInTheirRanges) {
  using namespace welcome_recorder_panel;
  // Equal inputs must give equal levels, so the level may not depend on hidden state or
  // randomness. The range starts at the value panel_clock returns for -5 below.
  for (double c = -978307200.0; c < -978307200.0 + 1; c += 0.25)
    EXPECT_EQ(synthetic_level(c), synthetic_level(c));
  // Both start outside the allowed range of -38 to -16, so the first sample replaces them.
  float low = 0, high = -100;
  for (double c = 0; c < 400; c += 0.05) {
    const float l = synthetic_level(c);
    low = std::min(low, l);
    high = std::max(high, l);
  }
  EXPECT_GE(low, -38);
  EXPECT_LE(high, -16);
  EXPECT_EQ(panel_clock(-5), -978307200.0);
  // Bar 10 has the full weight, bar 0 half, bar 19 0.55; none below 5.6 px.
  for (int i = 0; i < 20; ++i) EXPECT_GE(bar_height(i, -50, 0), 5.6f - 1e-5f);
  const double phase = 1.234;
  // Undoes the height formula at level 0: 4 px plus 16 px times weight times a wobble between 0.56
  // and 1. A bar of 20 px at full wobble gives (20 - 4) / 16 = 1.
  auto weight = [&](int i) {
    double h = std::sin((i + 1) * 12.9898) * 43758.5453;
    // Taking away the floor leaves a fraction from 0 up to 1, for negative products too.
    h -= std::floor(h);
    return ((bar_height(i, 0, phase) - 4) / 16) / (0.22 * std::sin(2 * 3.14159265358979 * h + phase) + 0.78);
  };
  EXPECT_NEAR(weight(10), 1.0, 1e-4);
  EXPECT_NEAR(weight(0), 0.5, 1e-4);
  EXPECT_NEAR(weight(19), 0.55, 1e-4);
}

TEST(WelcomeRecorderPanel, LargeBlursAreDrawnOnHalvedRasters) {
  using welcome_recorder_panel::halvings;
  // Blur times scale decides: 8 is halved twice to 2, and 16 three times to 2. A blur of 3 is left
  // alone, as one halving would take it below 2.
  EXPECT_EQ(halvings(8, 1), 2);
  EXPECT_EQ(halvings(8, 2), 3);
  EXPECT_EQ(halvings(3, 1), 0);
  EXPECT_EQ(halvings(4, 1), 1);
}

TEST(GrantPulse, PulsesOnceWhenGrantedAndAgainAfterALoss) {
  using completion_pulse::GrantPulse;
  const auto t0 = Clock::time_point{} + 1h;
  // The second field says the permission was already granted, so a page opened with it in place
  // does not pulse.
  GrantPulse already{std::nullopt, true};
  EXPECT_FALSE(already.update(true, t0));
  GrantPulse p{std::nullopt, false};
  EXPECT_FALSE(p.update(false, t0));
  // The returned optional is tested for presence, not for its value. The pulse remembers its
  // start, so the calls below must move forward in time.
  ASSERT_TRUE(p.update(true, t0 + 1s));
  EXPECT_NEAR(*p.update(true, t0 + 1s + 140ms), 0.5f, 1e-4);
  // A pulse lasts 280 ms: 140 ms is half of it, and at the full length there is no pulse left.
  EXPECT_FALSE(p.update(true, t0 + 1s + 280ms));
  EXPECT_FALSE(p.update(false, t0 + 2s));
  EXPECT_TRUE(p.update(true, t0 + 3s));
}

TEST(OnboardingBackground, GradientStopsFollowTheDiagonal) {
  using background::gradient_stops;
  const auto square = gradient_stops(100, 100);
  // The stops are about -0.207 and 1.207, so they lie outside 0 to 1 and must not be clamped.
  EXPECT_NEAR(square.first, (1 - std::sqrt(2.0f)) / 2, 1e-5);
  EXPECT_NEAR(square.second, (1 + std::sqrt(2.0f)) / 2, 1e-5);
  // A window smaller than a pixel is treated as one pixel.
  const auto tiny = gradient_stops(0, 0);
  EXPECT_TRUE(std::isfinite(tiny.first) && std::isfinite(tiny.second));
  EXPECT_FLOAT_EQ(tiny.first, square.first);
}

}  // namespace
}  // namespace tavrin::features::onboarding
