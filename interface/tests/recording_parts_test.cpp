// The recording window's rules and painting pieces, as tables: outlines,
// the transcribing animation, the edit/echo follower, the click-region
// contract, the state and content rules, Escape, the session line and the
// microphone label and menu.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "interface/features/recording/anchored/mic_button.h"
#include "interface/features/recording/escape.h"
#include "interface/features/recording/gradient_ring.h"
#include "interface/features/recording/paint.h"
#include "interface/features/recording/panel/panel.h"
#include "interface/features/recording/panel/pending_text.h"
#include "interface/features/recording/panel/session_telemetry.h"
#include "interface/features/recording/panel/status_dot.h"
#include "interface/features/recording/recording_window_view.h"
#include "interface/features/recording/validation_error.h"
#include "interface/features/recording/waveform_loading.h"
#include "interface/features/recording/window_contract.h"
#include "testing/interface_harness.h"

namespace tavrin::features::recording {
namespace {

using namespace framework;
using panel::PanelState;
using tavrin_core::models::AudioDevice;
using tavrin_core::models::ClickRegion;
using tavrin_core::state::SessionRecordingState;

TEST(RecordingOutline, RoundedRectIsFourArcsOfThirteenPointsOnTheCorners) {
  // The box spans x 10 to 110 and y 20 to 60. Four arcs of 13 points make 52, and arc n holds
  // indices 13n to 13n + 12, running top-right, bottom-right, bottom-left, top-left.
  const auto points = paint::rounded_rect_outline({{10, 20}, 100, 40}, 8);
  ASSERT_EQ(points.size(), 52u);
  // Each arc starts and ends where the straight sides meet it.
  EXPECT_NEAR(points[0].x, 102, 1e-9);  // top-right arc from -pi/2: (right - r, top)
  EXPECT_NEAR(points[0].y, 20, 1e-9);
  EXPECT_NEAR(points[12].x, 110, 1e-9);
  EXPECT_NEAR(points[12].y, 28, 1e-9);
  EXPECT_NEAR(points[39].x, 10, 1e-9);  // top-left arc from pi: (left, top + r)
  EXPECT_NEAR(points[39].y, 28, 1e-9);
  // Every point lies on its corner's circle.
  const double cx[4] = {102, 102, 18, 18}, cy[4] = {28, 52, 52, 28};
  // Integer division by 13 turns a point's index into its corner: points 0 to 12 use centre 0 at
  // (102, 28), and points 39 to 51 use centre 3 at (18, 28).
  for (std::size_t i = 0; i < points.size(); ++i)
    EXPECT_NEAR(std::hypot(points[i].x - cx[i / 13], points[i].y - cy[i / 13]), 8, 1e-9) << i;
}

TEST(RecordingOutline, RadiusIsClampedToACapsuleAndZeroGivesSquareCorners) {
  // A radius of 500 is cut to half the shorter side, 20 / 2 = 10. The right side then has no
  // straight part, so point 12, which ends the first arc, and point 13, which starts the second,
  // share the place (60, 10).
  const auto capsule = paint::rounded_rect_outline({{0, 0}, 60, 20}, 500);
  // Radius 10: the right side is a half circle through x = 60, the left through 0.
  EXPECT_NEAR(capsule[12].x, 60, 1e-9);
  EXPECT_NEAR(capsule[13].x, 60, 1e-9);
  EXPECT_NEAR(capsule[39].x, 0, 1e-9);
  EXPECT_NEAR(capsule[12].y, 10, 1e-9);
  EXPECT_NEAR(capsule[0].y, 0, 1e-9);
  // A negative radius counts as zero. The arc keeps its 13 points, but they all fall on the corner
  // (60, 0), so the index arithmetic above still holds for square boxes.
  const auto square = paint::rounded_rect_outline({{0, 0}, 60, 20}, -3);
  for (std::size_t i = 0; i < 13; ++i) {
    EXPECT_EQ(square[i].x, 60);
    EXPECT_EQ(square[i].y, 0);
  }
}

TEST(RecordingOutline, TraceClosesOneSubPathPerOutline) {
  Path path;
  // An empty outline must add no segment at all, not even a move, or the path would stop being
  // empty.
  paint::trace(path, {});
  EXPECT_TRUE(path.empty());
  paint::trace(path, {{0, 0}, {4, 0}, {4, 4}});
  // Two points are enough for a sub-path of its own: it gets its own move and close and is not
  // joined to the triangle before it.
  paint::trace(path, {{8, 8}, {9, 9}});
  int moves = 0, closes = 0;
  for (const auto& s : path.segments()) {
    moves += s.verb == Path::Verb::Move;
    closes += s.verb == Path::Verb::Close;
  }
  EXPECT_EQ(moves, 2);
  EXPECT_EQ(closes, 2);
}

// Opens a window on the harness and returns the primitives of its scene by value, so a test can go
// through them without holding on to the window.
struct Painted {
  testing::InterfaceHarness h;
  std::vector<Primitive> paint(Size size, std::function<AnyElement(Window&, App&)> root) {
    auto& w = h.open(size, std::move(root));
    return w.scene().primitives();
  }
};

TEST(RecordingOutline, GradientRingIsOneStrokedPathOfFiftyTwoPointsInsideItsBounds) {
  Painted p;
  const Hsla top = white().opacity(0.22f), bottom = white().opacity(0.12f);
  auto prims = p.paint({40, 30}, [&](Window&, App&) {
    return div().size(px(40)).relative_pos().child(gradient_ring(top, bottom, 13));
  });
  // The scene may hold primitives of other kinds as well, so only the paths are collected; finding
  // exactly one shows that the ring is not drawn in pieces.
  std::vector<PathPrim> paths;
  for (auto& prim : prims)
    if (auto* path = std::get_if<PathPrim>(&prim)) paths.push_back(*path);
  ASSERT_EQ(paths.size(), 1u);
  const auto& ring = paths[0];
  EXPECT_EQ(ring.stroke_width, 1);
  ASSERT_TRUE(ring.stroke_fill);
  ASSERT_EQ(ring.stroke_fill->stops.size(), 2u);
  EXPECT_EQ(ring.stroke_fill->angle, 180);
  EXPECT_EQ(ring.stroke_fill->stops[0].color, top);
  EXPECT_EQ(ring.stroke_fill->stops[1].color, bottom);
  int lines = 0;
  for (const auto& s : ring.path.segments()) {
    lines += s.verb == Path::Verb::Line;
    if (s.verb == Path::Verb::Move || s.verb == Path::Verb::Line) {
      // A stroke of width 1 reaches half a pixel to either side of its path. The path therefore
      // has to stay within 0.5 and 39.5 for the ring to remain inside the 40 px box.
      EXPECT_GE(s.a.x, 0.5f);
      EXPECT_LE(s.a.x, 39.5f);
    }
  }
  // The first of the 52 points is the move and the other 51 are lines; the last side comes from
  // the close and is not counted.
  EXPECT_EQ(lines, 51);
}

TEST(TranscribingAnimation, LevelsFollowTheProfilesAfterTheIntro) {
  // No bars give an empty list. A single bar has no position between a first and a last one, so it
  // gets a fixed level that does not depend on the time: 0.36, which is 0.56 * 0.5 + 0.08.
  EXPECT_TRUE(waveform_loading::levels(0, 1.0).empty());
  for (double t : {0.0, 0.5, 2.0}) EXPECT_EQ(waveform_loading::levels(1, t), std::vector<double>{0.36});
  // The intro ramp is zero at the start: every bar at the minimum.
  for (double a : waveform_loading::levels(20, 0)) EXPECT_DOUBLE_EQ(a, 0.1);
  // At 0.72 k the blend is zero: profile k apart from the wobble terms.
  for (int k = 0; k < 5; ++k) {
    // Five profiles of 0.72 s make the 3.6 s cycle, so adding 3.6 reaches the same point one cycle
    // later. For k = 2 that is 1.44 + 3.6 = 5.04 s.
    const double t = 0.72 * k + 3.6;  // one whole cycle on, past the intro
    const auto a = waveform_loading::levels(20, t);
    for (unsigned i = 0; i < 20; ++i) {
      // Bar i of 20 samples the profile at i / 19, so the outer bars sit at 0 and 1. The slow sine
      // scales the profile by 0.88 to 1.0 before the clamp.
      const double v =
          std::clamp(waveform_loading::profile(k, i / 19.0) * (0.94 + 0.06 * std::sin(2 * t)), 0.0, 1.0);
      // A value of 0 to 1 maps to 0.08 to 0.64, with 0.1 as the floor. The wobble is left out of
      // the expected value, so the tolerance allows it 0.036 before scaling, about 0.02 in the
      // level.
      EXPECT_NEAR(a[i], std::max(0.56 * v + 0.08, 0.1), 0.56 * 0.036) << "profile " << k << " bar " << i;
    }
  }
  // The cycle restarts at 3.6 s.
  EXPECT_NEAR(waveform_loading::profile(0, 0.5), 1.0, 1e-12);
}

TEST(TranscribingAnimation, BarsAreCentredThreeUnitsWideTwoApart) {
  // Twenty bars of 3 with 19 gaps of 2 take 60 + 38 = 98 units. In a width of 108 that leaves 10,
  // so the first bar starts at 5. Time 0 puts the bars at their minimum level.
  const auto rects = waveform_loading::bar_rects({{0, 0}, {108, 28}}, 20, 0, 16);
  ASSERT_EQ(rects.size(), 20u);
  EXPECT_FLOAT_EQ(rects[0].size.width, 3);
  EXPECT_FLOAT_EQ(rects[1].origin.x - rects[0].right(), 2);
  EXPECT_FLOAT_EQ(rects[0].origin.x, (108 - 98) / 2.f);
  // At the minimum level the bars are 0.1 (28 - 4) + 4 high, centred.
  EXPECT_FLOAT_EQ(rects[5].size.height, 0.1f * 24 + 4);
  // The height is 0.1 * 24 + 4 = 6.4, so the bar starts at (28 - 6.4) / 2 = 10.8.
  EXPECT_FLOAT_EQ(rects[5].origin.y, (28 - rects[5].size.height) / 2);
  EXPECT_TRUE(waveform_loading::bar_rects({{0, 0}, {10, 10}}, 0, 1, 16).empty());
}

TEST(PendingTextFollower, EchoesOfOwnEditsNeverReplaceNewerTyping) {
  // The follower sits between the editor and the core. edited() says whether a text has to be sent
  // and queues it in sent_edits; reported() takes the core's text and the editor's, and returns a
  // text only when the editor must be replaced. last_reported is what the core is known to hold.
  panel::pending_text::PendingTextFollower f;
  f.last_reported = "a";
  // What the editor shows equals what the core holds: nothing to send.
  EXPECT_FALSE(f.edited("a"));
  EXPECT_TRUE(f.edited("ab"));
  EXPECT_TRUE(f.edited("abc"));
  // The echo of "ab" arrives while the editor shows "abc".
  EXPECT_EQ(f.reported("ab", "abc"), std::nullopt);
  // The echo takes "ab" off the queue, while "abc" is still on its way and waits for its own echo.
  EXPECT_EQ(f.sent_edits, (std::deque<std::string>{"abc"}));
  EXPECT_EQ(f.reported("abc", "abc"), std::nullopt);
  EXPECT_TRUE(f.sent_edits.empty());
  // The same report twice changes nothing.
  EXPECT_EQ(f.reported("abc", "abc"), std::nullopt);

  // An echo of a later edit drops it and every older one at once.
  EXPECT_TRUE(f.edited("x1"));
  EXPECT_TRUE(f.edited("x2"));
  EXPECT_TRUE(f.edited("x3"));
  EXPECT_EQ(f.reported("x2", "x3"), std::nullopt);
  // Reports may skip edits: "x2" confirms "x1" as well, and only the newer "x3" stays in the
  // queue.
  EXPECT_EQ(f.sent_edits, (std::deque<std::string>{"x3"}));

  // A re-run's result while edits are in flight replaces the editor's text.
  EXPECT_EQ(f.reported("processed", "x3"), std::optional<std::string>("processed"));
  // "processed" matches no queued edit, so it did not come from this editor. The queue is emptied
  // with it, since those edits belong to the text that was just replaced.
  EXPECT_TRUE(f.sent_edits.empty());
  // Putting it into the editor is then not sent back.
  EXPECT_FALSE(f.edited("processed"));

  // No pending paste any more: forgotten, the editor left alone.
  EXPECT_EQ(f.reported(std::nullopt, "processed"), std::nullopt);
  // Forgetting the last report matters for the next pending paste: the same text arriving again is
  // then taken as new and not as a repeat.
  EXPECT_EQ(f.last_reported, std::nullopt);
  EXPECT_EQ(f.reported(std::nullopt, "processed"), std::nullopt);
  // A foreign text equal to the editor's needs no replacement.
  EXPECT_EQ(f.reported("processed", "processed"), std::nullopt);
  // The report is recorded even though the editor needed no change, because edited() compares
  // against it to decide whether there is anything to send.
  EXPECT_EQ(f.last_reported, "processed");
}

TEST(ClickRegionContract, SendsOnlyWhatChanged) {
  using window_contract::Regions;
  using window_contract::regions_differ;
  // NaN is unequal to itself, so a region holding one differs even from an identical copy, and the
  // contract sends it again.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Regions one = std::vector<ClickRegion>{{1, 2, 3, 4}};
  struct Case {
    // Two levels of optional. The outer one is empty until something has been sent. Inside
    // Regions, no list means that the whole window takes clicks, while an empty list lets them
    // through everywhere.
    std::optional<Regions> last;
    Regions next;
    bool differ;
  };
  // Regions(std::nullopt) has to be spelled out in the first column: a bare std::nullopt there
  // would make the outer optional empty and turn "sent without a list" into "never sent".
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true},  // never sent
      {std::nullopt, Regions(std::vector<ClickRegion>{}), true},
      {Regions(std::nullopt), Regions(std::nullopt), false},
      {Regions(std::nullopt), one, true},
      {one, Regions(std::nullopt), true},
      {one, one, false},
      {one, Regions(std::vector<ClickRegion>{{1, 2, 3, 4}, {0, 0, 1, 1}}), true},
      {one, Regions(std::vector<ClickRegion>{{1, 2, 3, 5}}), true},
      {Regions(std::vector<ClickRegion>{{nan, 2, 3, 4}}), Regions(std::vector<ClickRegion>{{nan, 2, 3, 4}}),
       true},
      {Regions(std::vector<ClickRegion>{}), Regions(std::vector<ClickRegion>{}), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(regions_differ(cases[i].last, cases[i].next), cases[i].differ) << "case " << i;
}

// Builds a snapshot with just the fields the rules below look at. An error goes through
// Phase::error because it carries a message; the other phases are made from their kind alone.
Snapshot snapshot(Phase::Kind phase, bool session = false, bool paused = false,
                  std::optional<std::string> pending = std::nullopt) {
  Snapshot s;
  s.recording_phase = phase == Phase::Error ? Phase::error("boom") : Phase(phase);
  s.is_session = session;
  s.is_paused = paused;
  s.pending_paste_text = std::move(pending);
  return s;
}

TEST(RecordingPanelRules, StatesPutProcessingAndErrorsBeforeAPendingPaste) {
  struct Case {
    Snapshot s;
    std::optional<PanelState> state;
  };
  // Processing and Error win over a pending text, and the text wins over Idle and Recording.
  // Without a text, Idle shows nothing, and Recording is split by the session and paused flags.
  const std::vector<Case> cases = {
      {snapshot(Phase::Processing, true), PanelState::SessionProcessing},
      {snapshot(Phase::Processing, false, false, "text"), PanelState::Transcribing},
      {snapshot(Phase::Error, false, false, "text"), PanelState::Error},
      {snapshot(Phase::Idle, false, false, "text"), PanelState::PasteReady},
      {snapshot(Phase::Recording, false, false, "text"), PanelState::PasteReady},
      {snapshot(Phase::Idle), std::nullopt},
      {snapshot(Phase::Recording, true), PanelState::Session},
      {snapshot(Phase::Recording, false, true), PanelState::Paused},
      {snapshot(Phase::Recording), PanelState::Listening},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(panel::panel_state(cases[i].s), cases[i].state) << i;
}

TEST(RecordingPanelRules, LayoutWidensForAMenuAndRoundsUp) {
  // Both sides have a fraction, so the plain case shows the rounding: 320.2 becomes 321 and 264.5
  // becomes 265. Rounding down would cut off part of the stage.
  const Bounds stage{{0, 0}, {320.2f, 264.5f}};
  EXPECT_EQ(panel::layout_size({}, {}, PanelState::Listening), std::nullopt);  // not measured yet
  EXPECT_EQ(panel::layout_size(stage, {}, std::nullopt), std::nullopt);        // hidden
  EXPECT_EQ(panel::layout_size(stage, {}, PanelState::Listening), (std::pair{321.0, 265.0}));
  // The menu's 300 plus 48 makes 348, which is wider than the stage and so sets the width. Its
  // height is added to the stage's: 264.5 + 120 = 384.5, rounded up to 385.
  EXPECT_EQ(panel::layout_size(stage, {{10, 10}, {300, 120}}, PanelState::PasteReady),
            (std::pair{348.0, 385.0}));
  // A menu whose width is NaN is treated as no menu, and the result is the stage's own size, so
  // NaN never reaches the reported layout.
  EXPECT_EQ(panel::layout_size(stage, {{0, 0}, {std::nanf(""), 0}}, PanelState::PasteReady),
            (std::pair{321.0, 265.0}));
}

TEST(RecordingPanelRules, BoxLookAndExpandedFlag) {
  auto session = snapshot(Phase::Recording, true);
  auto look = panel::box_look(PanelState::Session, session);
  EXPECT_EQ(look.padding_x, 16);
  EXPECT_EQ(look.radius, 22);
  EXPECT_EQ(look.background, black().opacity(0.84f));
  auto paused = panel::box_look(PanelState::Paused, snapshot(Phase::Recording, false, true));
  EXPECT_EQ(paused.padding_x, 4);
  EXPECT_EQ(paused.padding_y, 4);
  auto error = panel::box_look(PanelState::Error, snapshot(Phase::Error));
  EXPECT_TRUE(error.error_tint);
  EXPECT_EQ(error.padding_y, 10);
  EXPECT_EQ(error.ring_top, error_red().opacity(0.62f));

  // The second argument is the hover latch. A session that is just listening stays collapsed
  // without it; the latch, speech, or an utterance still being saved each expand the line.
  EXPECT_FALSE(panel::expanded(session, false));
  EXPECT_TRUE(panel::expanded(session, true));
  session.session_recording_state = SessionRecordingState::Speaking;
  EXPECT_TRUE(panel::expanded(session, false));
  auto waiting = snapshot(Phase::Recording, true);
  waiting.pending_utterance_saves = 1;
  EXPECT_TRUE(panel::expanded(waiting, false));
  // The latch counts only in a running session.
  EXPECT_FALSE(panel::expanded(snapshot(Phase::Idle, true), true));
  // Outside a session there is no collapsed form, so the answer is true without the latch.
  EXPECT_TRUE(panel::expanded(snapshot(Phase::Processing), false));
}

TEST(RecordingPanelRules, ErrorActionLabel) {
  auto s = snapshot(Phase::Error);
  // Going to the transcription needs both a stored id and the flag in the second argument; if
  // either is missing the action only dismisses. Onboarding changes the label even when both are
  // there.
  EXPECT_EQ(panel::error_action_label(s, true), "Dismiss");
  s.failed_transcription_id = "ABC";
  EXPECT_EQ(panel::error_action_label(s, true), "Go to transcription");
  EXPECT_EQ(panel::error_action_label(s, false), "Dismiss");
  s.is_onboarding = true;
  EXPECT_EQ(panel::error_action_label(s, true), "Back to setup");
}

TEST(RecordingWindowRules, ContentRule) {
  struct Case {
    Snapshot s;
    ContentKind current, rule;
  };
  // A pending text calls for the panel whatever is shown now. Without one, Idle keeps the current
  // content, and the other phases call for the glow even when the panel is up.
  const std::vector<Case> cases = {
      {snapshot(Phase::Idle, false, false, "t"), ContentKind::None, ContentKind::Panel},
      {snapshot(Phase::Recording, false, false, "t"), ContentKind::Glow, ContentKind::Panel},
      {snapshot(Phase::Error, false, false, "t"), ContentKind::Panel, ContentKind::Panel},
      {snapshot(Phase::Idle), ContentKind::None, ContentKind::None},
      {snapshot(Phase::Idle), ContentKind::Panel, ContentKind::Panel},
      {snapshot(Phase::Idle), ContentKind::Glow, ContentKind::Glow},
      {snapshot(Phase::Recording), ContentKind::Panel, ContentKind::Glow},
      {snapshot(Phase::Processing), ContentKind::None, ContentKind::Glow},
      {snapshot(Phase::Error), ContentKind::Panel, ContentKind::Glow},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(content_rule(cases[i].s, cases[i].current), cases[i].rule) << i;
}

TEST(RecordingWindowRules, EscapeDismissesAnErrorFirstAndNeverCancelsASession) {
  struct Case {
    Snapshot s;
    EscapeAction action;
  };
  // The rows follow the order of precedence: an error first, then a running session, which takes
  // no action even with a text pending, then the pending text, and only then cancelling the
  // recording.
  const std::vector<Case> cases = {
      {snapshot(Phase::Error, true, false, "t"), EscapeAction::DismissError},
      {snapshot(Phase::Recording, true), EscapeAction::Nothing},
      {snapshot(Phase::Processing, true, false, "t"), EscapeAction::Nothing},
      {snapshot(Phase::Recording), EscapeAction::CancelRecording},
      {snapshot(Phase::Recording, false, false, "t"), EscapeAction::DismissPendingPaste},
      // A session that ended leaves its flag behind: the pending paste is dismissed.
      {snapshot(Phase::Idle, true, false, "t"), EscapeAction::DismissPendingPaste},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(escape_action(cases[i].s), cases[i].action) << i;
}

TEST(RecordingWindowRules, PlacementDriftsAtOnePixel) {
  RecordingPlacement placement;
  // The last two numbers are the expected width and height. A difference of 0.5 is tolerated,
  // while exactly 1, as in 321 against 320, already counts as drift.
  placement.window = {10, 10, 320, 264};
  EXPECT_FALSE(placement_drifted({320.5f, 263.5f}, placement));
  EXPECT_TRUE(placement_drifted({321, 264}, placement));
  EXPECT_TRUE(placement_drifted({320, 262.9f}, placement));
  // A comparison with NaN is false, so a plain test for a difference of at least 1 would miss this
  // case; the rule has to treat anything not known to be within a pixel as drift.
  EXPECT_TRUE(placement_drifted({std::nanf(""), 264}, placement));
}

TEST(SessionLine, ElapsedTextLabelsAndColours) {
  using namespace panel::session_telemetry;
  // Seconds are cut, not rounded, so 59.9 stays 00:59. Minutes run on past 59 without hours: 7500
  // / 60 = 125. Negative and NaN input shows zero; NaN has to be caught before any conversion to
  // an integer, which is undefined for it.
  for (auto [seconds, text] : std::vector<std::pair<double, std::string>>{{59.9, "00:59"},
                                                                          {60, "01:00"},
                                                                          {6000, "100:00"},
                                                                          {425, "07:05"},
                                                                          {7500, "125:00"},
                                                                          {-3, "00:00"},
                                                                          {std::nan(""), "00:00"}})
    EXPECT_EQ(elapsed_text(seconds), text) << seconds;
  // The flag changes the label in phase 1, where "Processing" replaces "Listening"; in phase 3 the
  // label stays "Paused" even with the flag set.
  EXPECT_EQ(session_status_label(0, false), "Session");
  EXPECT_EQ(session_status_label(1, true), "Processing");
  EXPECT_EQ(session_status_label(1, false), "Listening");
  EXPECT_EQ(session_status_label(2, false), "Speaking");
  EXPECT_EQ(session_status_label(3, true), "Paused");
  EXPECT_EQ(session_status_label(4, false), "Paused with transcription");

  // The second argument of dot_color selects the shade for a dark look: the processing blue is
  // 0x0A84FF with true and 0x007AFF with false, both at 0.9 opacity.
  const Hsla blue_dark = rgb(0x0A84FF).opacity(0.9f);
  EXPECT_EQ(dot_color({0, -50, false, true, 1, false}, true), blue_dark);
  EXPECT_EQ(dot_color({0, -50, false, false, 1, false}, true), rgb(0xFF9F0A).opacity(0.92f));
  EXPECT_EQ(dot_color({0, -50, false, false, 2, false}, false), rgb(0xFF3B30).opacity(0.95f));
  // Processing in phase 3: the processing look.
  EXPECT_TRUE(processing_look({0, -50, true, false, 3, false}));
  EXPECT_EQ(dot_color({0, -50, true, false, 3, false}, false), rgb(0x007AFF).opacity(0.9f));
  // The same values that give the blue dot in phase 1 do not give the processing look in phase 2.
  EXPECT_FALSE(processing_look({0, -50, false, true, 2, false}));
}

TEST(SessionLine, HaloGrowsAndFadesOverAPulse) {
  using panel::status_dot::halo_at;
  // Over a pulse the diameter goes from 0.7 to 1.45 times the dot's size, here 11.2 to 23.2, while
  // the alpha falls from 0.22 to 0.
  auto start = halo_at(0, 16);
  EXPECT_FLOAT_EQ(start.diameter, 0.7f * 16);
  EXPECT_FLOAT_EQ(start.alpha, 0.22f);
  // Sampled just before the end, because at 1.4 s the next pulse has already begun and the halo is
  // back at its start; the tolerances cover the small remainder.
  auto late = halo_at(1.3999, 16);
  EXPECT_NEAR(late.diameter, 1.45f * 16, 0.05f);
  EXPECT_NEAR(late.alpha, 0, 0.01f);
  // One pulse lasts 1.4 s.
  EXPECT_FLOAT_EQ(halo_at(1.4, 16).diameter, start.diameter);
}

TEST(MicrophoneChoice, LabelAndCheckedEntries) {
  using namespace anchored::mic_button;
  // The last member marks a system default, so b and c are both defaults. The fourth device shares
  // its id with the first but not its name.
  const AudioDevice a{"hw:a", "Desk mic", false}, b{"hw:b", "Headset", true}, c{"hw:c", "USB", true},
      same{"hw:a", "Desk mic again", false};
  struct Case {
    std::string what;
    std::vector<AudioDevice> devices;
    std::optional<std::string> selected;
    std::string label;
    // One flag per device in the same order; the loop below indexes both lists together, so a new
    // row must keep their lengths equal.
    std::vector<bool> checked;
  };
  // The label falls back step by step: the selected device, the first default, the first device,
  // then "System Default". The checks do not follow it: when the selected device is gone, the
  // label reads "Headset" but nothing is checked. With no selection each default is checked, and a
  // shared id checks both its devices.
  const std::vector<Case> cases = {
      {"none at all", {}, std::nullopt, "System Default", {}},
      {"selected present", {a, b}, "hw:a", "Desk mic", {true, false}},
      {"selected gone", {a, b}, "hw:gone", "Headset", {false, false}},
      {"two defaults", {a, b, c}, std::nullopt, "Headset", {false, true, true}},
      {"no default", {a}, std::nullopt, "Desk mic", {false}},
      {"duplicate ids", {a, same}, "hw:a", "Desk mic", {true, true}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(current_microphone_name(k.devices, k.selected), k.label) << k.what;
    // The entries are only inspected and none is chosen, so the last argument can be null here.
    const auto entries = menu_entries(k.devices, k.selected, nullptr);
    // The two extra entries are the separator and the closing note, present even without devices.
    // This is an assertion because the checks below index up to the separator's position.
    ASSERT_EQ(entries.size(), k.devices.size() + 2) << k.what;
    for (std::size_t i = 0; i < k.devices.size(); ++i) {
      EXPECT_EQ(entries[i].label, k.devices[i].name) << k.what;
      EXPECT_EQ(entries[i].checked, k.checked[i]) << k.what << " " << i;
      EXPECT_TRUE(entries[i].enabled);
    }
    EXPECT_TRUE(entries[k.devices.size()].is_separator());
    EXPECT_EQ(entries.back().label, "Applies from your next dictation");
    EXPECT_FALSE(entries.back().selectable());
    // The highlight moves only over the devices.
    EXPECT_EQ(ui::menu::selectable_entries(entries).size(), k.devices.size()) << k.what;
  }
}

}  // namespace
}  // namespace tavrin::features::recording
