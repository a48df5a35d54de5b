// The edge glow overlay in the recording window's view on a real core: its
// inputs from the snapshot, where it docks, the layout and click regions it
// reports, the error card, and a toss thrown with the pointer to another
// edge whose new dock is stored through the core.
#include <gtest/gtest.h>

#include "interface/tests/recording_fixture.h"

namespace tavrin::features::recording {
namespace {

using namespace framework;
using namespace std::chrono_literals;
using edge_glow::overlay::ClickRegion;
using edge_glow::overlay::Geometry;
using edge_glow::renderer::GlowEdge;
using testing::RecordingStand;
using Dock = tavrin_core::settings::AnchoredDictationDock;
using Kind = tavrin_core::events::PanelLayout::Kind;
using SessionRecordingState = tavrin_core::state::SessionRecordingState;
using anchored::toss::TossPhase;
namespace ov = edge_glow::overlay;

// Checks the edge glow overlay first as plain rules and then inside a live recording window. The
// rule tests feed snapshots, screen sizes and gesture phases to free functions and compare inputs,
// placements and click regions with worked numbers. The window tests open a stand, set a snapshot,
// place the view on a screen and then read back the layouts and regions it requested. Placement
// matters: without it the view reports no layout and offers nothing to grab. The tossed edge is
// kept by the glow while the chosen dock is kept in the settings, and the tests follow how the two
// combine.
Snapshot recording() {
  Snapshot s;
  s.recording_phase = Phase::Recording;
  return s;
}

TEST(GlowOverlayRules, InputsFromTheSnapshot) {
  struct Case {
    const char* what;
    std::function<void(Snapshot&)> change;
    bool processing, paused, active;
  };
  // Each change is applied to a plain recording, so an entry names only what differs from it.
  // Processing wins over a pause flag, and inside a session a pending save counts as processing
  // only while nobody is speaking.
  const std::vector<Case> cases = {
      {"idle", [](Snapshot& s) { s.recording_phase = Phase::Idle; }, false, false, false},
      {"listening", [](Snapshot&) {}, false, false, true},
      {"processing", [](Snapshot& s) { s.recording_phase = Phase::Processing; }, true, false, true},
      {"paused", [](Snapshot& s) { s.is_paused = true; }, false, true, true},
      {"paused flag while processing",
       [](Snapshot& s) { s.recording_phase = Phase::Processing, s.is_paused = true; }, true, false, true},
      {"session waiting and saving", [](Snapshot& s) { s.is_session = true, s.pending_utterance_saves = 1; },
       true, false, true},
      {"session speaking and saving",
       [](Snapshot& s) {
         s.is_session = true, s.pending_utterance_saves = 1;
         s.session_recording_state = SessionRecordingState::Speaking;
       },
       false, false, true},
      {"session paused, the single flag ignored",
       [](Snapshot& s) {
         // Inside a session the pause is read from the session state, and is_paused has no say;
         // the next entry sets only that flag and expects no pause.
         s.is_session = true, s.session_recording_state = SessionRecordingState::PausedListening;
       },
       false, true, true},
      {"session listening with the single flag", [](Snapshot& s) { s.is_session = true, s.is_paused = true; },
       false, false, true},
      {"error", [](Snapshot& s) { s.recording_phase = Phase::error("x"); }, false, false, true},
  };
  for (const auto& c : cases) {
    Snapshot s = recording();
    c.change(s);
    // The level, the error and reduced motion are arguments and not snapshot fields, so they must
    // come through unchanged in each case, even when idle.
    const auto in = ov::glow_inputs(s, -20, true, true);
    EXPECT_EQ(in.processing, c.processing) << c.what;
    EXPECT_EQ(in.paused, c.paused) << c.what;
    EXPECT_EQ(in.active, c.active) << c.what;
    EXPECT_TRUE(in.error && in.reduced_motion && in.level_db == -20) << c.what;
  }
  Snapshot anchored = recording();
  anchored.is_anchored = true;
  EXPECT_TRUE(ov::microphone_wanted(anchored));
  anchored.is_session = true;  // started anchored, but inside a session
  EXPECT_FALSE(ov::microphone_wanted(anchored));
}

TEST(GlowOverlayRules, DockTableAndStripOpacity) {
  const ov::ScreenDescription screen{{0, 0, 1920, 1080}, {0, 32, 1920, 1048}, true};
  // The window size of 10 x 10 is deliberately unlike the screen: the width of 1920 shows that the
  // screen decides once one is known.
  const Geometry g = ov::geometry_of(screen, {10, 10});
  EXPECT_EQ(g.w, 1920);
  EXPECT_EQ(g.top_inset, 32);
  // The side docks sit in the middle of the work area and not of the screen: 32 + 1048 / 2 = 556,
  // where the screen's middle would be 540.
  EXPECT_EQ(g.side_y, 32 + 524);
  // The collapsed length grows as 0.24 w + 44 up to a limit: 1920 would give 504.8, so 344 is the
  // cap, while a width of 1000 gives 284.
  EXPECT_EQ(g.collapsed, 344);
  EXPECT_EQ(g.expanded, 420);
  struct Case {
    Dock dock;
    GlowEdge edge;
    geometry::Point anchor, centre, mic;
    ui::menu::Side side;
  };
  // Distances count from the docked edge: the anchor lies 100 px in and the panel's centre 40 px
  // in. At the bottom that is 980 and 1040; at the top the inset is added, giving 132 and 72. The
  // microphone's top left follows from its centre less 14, so at the bottom 1040 - 53.5 - 14 =
  // 972.5.
  const std::vector<Case> cases = {
      {Dock::bottom, GlowEdge::Bottom, {960, 980}, {960, 1040}, {946, 972.5}, ui::menu::Side::Above},
      {Dock::left, GlowEdge::Left, {100, 556}, {40, 556}, {79.5, 542}, ui::menu::Side::Right},
      {Dock::right, GlowEdge::Right, {1820, 556}, {1880, 556}, {1812.5, 542}, ui::menu::Side::Left},
      {Dock::top, GlowEdge::Top, {960, 132}, {960, 72}, {946, 111.5}, ui::menu::Side::Below},
  };
  for (const auto& c : cases) {
    // The last argument is how far the microphone has faded in; 1 puts it at its resting place.
    const auto p = ov::dock_placement(c.dock, g, 1);
    EXPECT_EQ(p.layout.edge, c.edge);
    EXPECT_EQ((geometry::Point{p.layout.x, p.layout.y}), c.anchor);
    EXPECT_EQ(p.layout.length, 1920);
    EXPECT_EQ(p.panel_centre, c.centre);
    EXPECT_EQ(p.mic_top_left, c.mic);
    // The menu opens away from the docked edge, towards the inside of the screen.
    EXPECT_EQ(p.menu_side, c.side);
    // The microphone's centre is 53.5 px inward of the panel's.
    EXPECT_EQ(std::hypot(p.mic_top_left.x + 14 - c.centre.x, p.mic_top_left.y + 14 - c.centre.y), 53.5);
  }
  // Faded out, the microphone slides 6 px towards the edge.
  EXPECT_EQ(ov::dock_placement(Dock::bottom, g, 0).mic_top_left.y, 972.5 + 6);
  // Without a screen: the window's size, no inset, the middle of its height.
  const Geometry window = ov::geometry_of(std::nullopt, {800, 200});
  EXPECT_EQ(window.h, 200);
  EXPECT_EQ(window.side_y, 100);
  EXPECT_FALSE(window.full_screen);
  // Full once 70 % in; fully there for the first 30 % of the way out.
  EXPECT_EQ(ov::strip_opacity(0.7, true, false), 1);
  // 0.35 is half of the 0.7 at which the strip is full, and the cubic ease out gives 1 - (1 -
  // 0.5)^3 = 0.875.
  EXPECT_NEAR(ov::strip_opacity(0.35, true, false), 1 - 0.125, 1e-12);
  EXPECT_EQ(ov::strip_opacity(0.7, false, false), 1);
  EXPECT_EQ(ov::strip_opacity(0, false, false), 0);
  // With the last flag set the value passes straight through, without easing and without the early
  // plateau.
  EXPECT_EQ(ov::strip_opacity(0.4, false, true), 0.4);
}

TEST(GlowOverlayRules, ClickRegionsByState) {
  const Geometry g = ov::geometry_of(ov::ScreenDescription{{0, 0, 1000, 800}, {0, 0, 1000, 800}, true}, {});
  // A = 0.24 w + 44 = 284.
  const ClickRegion bottom_panel{500 - 142 - 6, 800 - 40 - 29.5 - 6, 284 + 12, 59 + 12};
  // The panel is 284 long and 59 thick, centred 40 px from its edge, and the region adds 6 px on
  // each side. At the bottom this gives {352, 724.5, 296, 71}; on the right length and thickness
  // swap places, giving {924.5, 252, 71, 296}.
  const ClickRegion right_panel{1000 - 40 - 29.5 - 6, 400 - 142 - 6, 59 + 12, 284 + 12};
  ov::RegionInputs in;
  in.grab_wanted = true;
  in.microphone = true;
  // The regions are compared as a list, so their order counts: the panel first, then the 28 px
  // microphone.
  EXPECT_EQ(ov::click_regions(in, g, Dock::bottom),
            (std::vector<ClickRegion>{bottom_panel, {486, 800 - 107.5, 28, 28}}));
  // No value and an empty list are opposites: without a value the whole window takes the pointer,
  // with an empty list none of it does. An open menu needs the whole window.
  in.menu_open = true;
  EXPECT_EQ(ov::click_regions(in, g, Dock::bottom), std::nullopt);
  in.menu_open = false;
  in.gesture_phase = TossPhase::Held;
  EXPECT_EQ(ov::click_regions(in, g, Dock::bottom), std::nullopt);
  // In flight there is nothing to grab, so the list is empty and the pointer goes through.
  in.gesture_phase = TossPhase::Flying;
  EXPECT_EQ(ov::click_regions(in, g, Dock::bottom), std::vector<ClickRegion>{});
  // While docking, the region already lies at the target edge, although the dock passed in is
  // still the bottom. The microphone is left out even though it is still wanted.
  in.gesture_phase = TossPhase::Docking;
  in.gesture_target = Dock::right;
  EXPECT_EQ(ov::click_regions(in, g, Dock::bottom), std::vector<ClickRegion>{right_panel});
  // Idle yields an empty list although the grab and the microphone are still asked for.
  in.gesture_phase.reset();
  in.idle = true;
  EXPECT_EQ(ov::click_regions(in, g, Dock::bottom), std::vector<ClickRegion>{});
  // An error and a paused dictation: the expanded panel and the pill.
  ov::RegionInputs err;
  // The expanded panel is the card plus 20 px, so 70 becomes 90. It ends 10.5 px above the bottom
  // edge: 800 - 10.5 - 90 = 699.5.
  err.error = true;
  err.card_height = 70;
  EXPECT_EQ(ov::click_regions(err, g, Dock::bottom),
            (std::vector<ClickRegion>{{(1000 - 420) / 2.0, 800 - 10.5 - 90, 420, 90}}));
  // The pill lies 4 px inside the collapsed panel on each side: 284 x 59 becomes 276 x 51,
  // starting at 362, 734.5.
  ov::RegionInputs paused;
  paused.paused_single = true;
  EXPECT_EQ(ov::click_regions(paused, g, Dock::bottom),
            (std::vector<ClickRegion>{{(1000 - 284) / 2.0 + 4, 800 - 65.5, 276, 51}}));
}

// The view on a full-screen layer surface of `size` whose work area starts 30 px down.
void place_on_screen(RecordingStand& s, Size size) {
  const Rect screen{0, 0, size.width, size.height};
  s.view.update(s.app(), [&](RecordingWindowView& v, Context<RecordingWindowView>& cx) {
    // Surface and screen are the same rectangle here, and the last flag marks the surface as
    // covering the full screen. The work area loses its top 30 px, so the side docks move down
    // with it.
    v.place({screen, true, screen, {0, 30, size.width, size.height - 30}, std::nullopt, true}, cx);
  });
  // The view reports its layout and regions from its frames, so they are drawn before a test reads
  // them.
  s.frames();
}

// A 1000 x 800 screen showing a recording changed by `change`.
void start_on_screen(RecordingStand& s, const std::function<void(Snapshot&)>& change) {
  s.open({1000, 800});
  s.set([&](Snapshot& x) {
    x.recording_phase = Phase::Recording;
    // Runs after the phase is set, so a change may replace the phase with Processing or an error.
    change(x);
  });
  place_on_screen(s, {1000, 800});
}
void anchored(Snapshot& x) { x.is_anchored = true; }

TEST(RecordingWindowSize, AWindowResizedByTheWindowManagerIsPlacedAgain) {
  // Resized by the desktop: 1 px or more is undone, less is left alone.
  struct Case {
    Size resized;
    Size expected;
  };
  const Case cases[] = {
      {{1100, 800}, {1000, 800}},
      {{1000, 760}, {1000, 800}},
      {{1000.5f, 799.5f}, {1000.5f, 799.5f}},
  };
  for (const auto& c : cases) {
    RecordingStand s;
    start_on_screen(s, [](Snapshot&) {});
    // A width of 1100 is put back to 1000 and a height of 760 to 800, but half a pixel off on both
    // sides is kept as it is.
    s.w->resize(c.resized, 1);
    s.app().run_until_idle();
    EXPECT_EQ(s.w->viewport_size(), c.expected) << c.resized.width << "x" << c.resized.height;
  }
  // Without a placement nothing is done.
  RecordingStand s;
  s.open({800, 300});
  s.w->resize({700, 300}, 1);
  s.app().run_until_idle();
  // This view was never placed, so it has no size to return to and the 100 px change stays.
  EXPECT_EQ(s.w->viewport_size(), (Size{700, 300}));
}

TEST(GlowOverlay, WithoutAScreenNothingIsLaidOutAndNothingCanBeGrabbed) {
  RecordingStand s;
  s.open({800, 300});
  s.set([](Snapshot& x) {
    x.recording_phase = Phase::Recording;
    x.is_anchored = true;
  });
  ASSERT_TRUE(s.glow());
  EXPECT_FALSE(s.last_layout());
  EXPECT_FALSE(s.find("edge-glow-grab"));
  EXPECT_EQ(s.glow()->dock(s.state.read(s.app())), Dock::bottom);
  // The microphone only.
  auto regions = s.last_regions();
  // Two levels of optional: the outer one says whether regions were requested, the inner one
  // whether they limit the pointer.
  ASSERT_TRUE(regions && *regions);
  // Without a screen the window's own size is the base: 800 / 2 - 14 = 386 and 300 - 107.5 =
  // 192.5.
  EXPECT_EQ(**regions, (std::vector<ClickRegion>{{400 - 14, 300 - 107.5, 28, 28}}));
  // A strip: the layout is its height.
  s.view.update(s.app(), [&](RecordingWindowView& v, Context<RecordingWindowView>& cx) {
    // The window starts at y = 500 on the screen. The screen and the work area are given from the
    // window's own origin, so their top is at -500.
    v.place({{0, 500, 800, 300}, true, {0, -500, 800, 800}, {0, -500, 800, 800}, std::nullopt, false}, cx);
  });
  s.frames();
  auto layout = s.last_layout();
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->kind, Kind::EdgeGlow);
  // For a strip the width field carries its height of 200, not the 800 x 300 of the window.
  EXPECT_EQ(layout->width, 200);
  EXPECT_FALSE(s.find("edge-glow-grab"));
}

TEST(GlowOverlay, AThrowDocksOnAnotherEdgeAndStoresIt) {
  RecordingStand s;
  start_on_screen(s, anchored);
  auto layout = s.last_layout();
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->kind, Kind::FullScreen);
  // Remembered before the toss, so that the count at its end shows whether docking on another edge
  // sent a further layout.
  const auto layouts = s.requests_of<state::window_request::RecordingWindowLayout>().size();
  // Outlasts the 0.55 s entrance, so the panel and the microphone stand still before they are
  // looked up.
  s.run(0.7);
  ASSERT_TRUE(s.find("edge-glow-grab"));
  EXPECT_TRUE(s.find("anchored-microphone"));
  auto regions = s.last_regions();
  ASSERT_TRUE(regions && *regions);
  ASSERT_EQ((*regions)->size(), 2u);

  // Grab the panel and throw it to the right.
  Point p = s.centre("edge-glow-grab");
  s.w->dispatch_mouse_move({p, std::nullopt, {}});
  s.w->dispatch_mouse_down({MouseButton::Left, p, {}, 1});
  s.frames(2);
  ASSERT_TRUE(s.glow()->gesture());
  auto held = s.last_regions();
  // The outer optional is dereferenced below, so regions must have been requested; the inner one
  // being empty is what is tested.
  ASSERT_TRUE(held);
  EXPECT_FALSE(*held) << "a held panel lets the whole window take the pointer";
  // Eight steps of 40 px to the right and 10 px up, 10 ms apart, are about 4000 px/s sideways. The
  // clock must advance between them, or the release would have no speed to throw with.
  for (int k = 0; k < 8; ++k) {
    s.app().advance_clock(10ms);
    p = {p.x + 40, p.y - 10};
    s.w->dispatch_mouse_move({p, MouseButton::Left, {}});
    s.app().run_until_idle();
    s.w->draw();
  }
  s.w->dispatch_mouse_up({MouseButton::Left, p, {}, 1});
  s.frames(2);
  ASSERT_TRUE(s.glow()->gesture());
  EXPECT_EQ(s.glow()->gesture()->toss.phase, TossPhase::Flying);
  // The target is already fixed at the release, before the panel gets there.
  EXPECT_EQ(s.glow()->gesture()->toss.target_edge, Dock::right);
  regions = s.last_regions();
  ASSERT_TRUE(regions && *regions);
  EXPECT_TRUE((*regions)->empty());
  // It lands with a squash, settles, and the strip follows the new edge.
  double squash = 0;
  // At most 150 frames of 16 ms, or 2.4 s; the loop ends early once the gesture is gone. Drawing
  // each frame is what catches the short peak of the impact, which would be over after one long
  // step.
  for (int frame = 0; frame < 150 && s.glow()->gesture(); ++frame) {
    s.app().advance_clock(16ms);
    s.app().run_until_idle();
    s.w->draw();
    if (auto& g = s.glow()->gesture(); g && g->toss.phase == TossPhase::Docking)
      squash = std::max(squash, g->toss.impact);
  }
  EXPECT_GT(squash, 0.3);
  EXPECT_FALSE(s.glow()->gesture());
  // The glow keeps the edge as a plain number, so the enum is cast to compare.
  EXPECT_EQ(s.glow()->docked_edge(), static_cast<std::uint8_t>(Dock::right));
  EXPECT_EQ(s.glow()->dock(s.state.read(s.app())), Dock::right);
  // A toss moves the panel for this recording only: no setting changes.
  EXPECT_EQ(s.core->get_settings().anchoredDictationDock, Dock::bottom);
  EXPECT_EQ(s.state.read(s.app()).settings.anchoredDictationDock, Dock::bottom);
  s.frames();
  auto grab = s.find("edge-glow-grab");
  ASSERT_TRUE(grab);
  // The panel's centre is 40 px in from the right edge and halfway down the work area: 30 + 770 /
  // 2 = 415.
  EXPECT_EQ(grab->center(), (Point{1000 - 40, 30 + 385}));
  // The full-screen layout was not sent again.
  EXPECT_EQ(s.requests_of<state::window_request::RecordingWindowLayout>().size(), layouts);
  s.save("recording-glow-tossed-right");

  // A new recording forgets the tossed edge and starts from the setting.
  tavrin_core::settings::SettingsPatch top;
  top.anchoredDictationDock = Dock::top;
  ASSERT_TRUE(s.core->update_settings(top));
  // Idle and Recording are set in two separate steps, so the view sees one recording end and
  // another begin.
  s.set([](Snapshot& x) { x.recording_phase = Phase::Idle; });
  s.set([](Snapshot& x) { x.recording_phase = Phase::Recording; });
  // The new setting reaches AppState by way of the core's events, so the test waits for it instead
  // of reading it at once.
  ASSERT_TRUE(s.pump([&] { return s.state.read(s.app()).settings.anchoredDictationDock == Dock::top; }));
  // 255 stands for no tossed edge; the dock then falls back to the setting, now the top.
  EXPECT_EQ(s.glow()->docked_edge(), 255);
  EXPECT_EQ(s.glow()->dock(s.state.read(s.app())), Dock::top);
}

TEST(GlowOverlay, ADropOnTheSameEdgeSettlesBack) {
  RecordingStand s;
  start_on_screen(s, anchored);
  s.run(0.7);
  Point p = s.centre("edge-glow-grab");
  s.w->dispatch_mouse_down({MouseButton::Left, p, {}, 1});
  s.frames(1);
  s.app().advance_clock(200ms);
  s.w->dispatch_mouse_move({{p.x + 30, p.y - 60}, MouseButton::Left, {}});
  // The pause before the release takes the speed out of the drag, so this is a drop and not a
  // throw.
  s.run(0.3);  // still held: the pointer stopped
  s.w->dispatch_mouse_up({MouseButton::Left, {p.x + 30, p.y - 60}, {}, 1});
  s.frames(1);
  ASSERT_TRUE(s.glow()->gesture());
  EXPECT_EQ(s.glow()->gesture()->toss.target_edge, Dock::bottom);
  s.run(2);
  EXPECT_FALSE(s.glow()->gesture());
  // A drop back onto the same edge also records that edge, so the value is the bottom's and not
  // 255.
  EXPECT_EQ(s.glow()->docked_edge(), static_cast<std::uint8_t>(Dock::bottom));
  EXPECT_EQ(s.core->get_settings().anchoredDictationDock, Dock::bottom);
  // The panel returns to exactly where it was grabbed, with nothing left over from the drag.
  EXPECT_EQ(s.centre("edge-glow-grab"), p);
}

TEST(GlowOverlay, TheErrorCardMovesTheStripToTheBottomAndOutlivesIdle) {
  RecordingStand s;
  tavrin_core::settings::SettingsPatch top;
  top.anchoredDictationDock = Dock::top;
  ASSERT_TRUE(s.core->update_settings(top));
  start_on_screen(s, anchored);
  // The dock changed through the core must have arrived first, or the move to the bottom below
  // would prove nothing.
  ASSERT_TRUE(s.pump([&] { return s.glow()->dock(s.state.read(s.app())) == Dock::top; }));
  s.set([](Snapshot& x) { x.recording_phase = Phase::error("The microphone stopped."); });
  // The dock switches together with the snapshot, before the card itself has appeared.
  EXPECT_EQ(s.glow()->dock(s.state.read(s.app())), Dock::bottom);
  // The card comes after 0.16 s, fully shown 0.2 s later.
  s.run(0.1);
  // Together 0.5 s, past the 0.36 s that the delay and the fade of the card take.
  s.run(0.4);
  auto card = s.find("edge-glow-error");
  ASSERT_TRUE(card);
  EXPECT_NEAR(card->center().x, 500, 0.5);
  // The card is 14 px narrower than the expanded panel on each side.
  EXPECT_FLOAT_EQ(card->size.width, 420 - 28);
  // The panel is 20 px taller than its card but never thinner than the collapsed 59 px, so a
  // one-line message still gets the full thickness.
  const double th = std::max(double(card->size.height) + 20, 59.0);
  EXPECT_NEAR(card->center().y, 800 - 10.5 - th / 2, 0.5);
  EXPECT_TRUE(s.find("recording-error-action"));
  EXPECT_FALSE(s.find("edge-glow-grab"));
  auto regions = s.last_regions();
  ASSERT_TRUE(regions && *regions);
  // The panel with the card is the only region: the microphone is gone although the recording is
  // anchored.
  ASSERT_EQ((*regions)->size(), 1u);
  EXPECT_NEAR((**regions)[0].height, th, 0.5);

  // Idle: the error is kept while the card fades out with its text.
  s.set([](Snapshot& x) { x.recording_phase = Phase::Idle; });
  EXPECT_TRUE(s.glow()->error());
  EXPECT_EQ(s.glow()->error_layer().message, "The microphone stopped.");
  // Taken from the bounds found before the fade, because the pixel to test is where the card used
  // to be.
  const Point middle = card->center();
  s.run(1.0);
  EXPECT_EQ(s.h.image(*s.w).pixelColor(int(middle.x), int(middle.y)).alpha(), 0);
  // The next recording clears the error.
  s.set([](Snapshot& x) { x.recording_phase = Phase::Recording; });
  EXPECT_FALSE(s.glow()->error());
  // The layer keeps its last message even though the error is cleared, so the text is still there
  // for a card that is fading out.
  EXPECT_EQ(s.glow()->error_layer().message, "The microphone stopped.");
}

TEST(GlowOverlay, ThePausedDictationShowsContinueAtTheBottom) {
  RecordingStand s;
  start_on_screen(s, [](Snapshot& x) { x.is_paused = true; });
  s.run(0.4);
  auto pill = s.find("dictation-continue");
  ASSERT_TRUE(pill);
  // The same numbers as in the region rule for a paused dictation, so the pill that is drawn and
  // the area that takes the pointer must agree.
  const Bounds at{{(1000 - 284) / 2.f + 4, 800 - 65.5f}, {276, 51}};
  EXPECT_EQ(*s.find("edge-glow-continue"), at);
  auto regions = s.last_regions();
  ASSERT_TRUE(regions && *regions);
  EXPECT_EQ(**regions, (std::vector<ClickRegion>{{at.origin.x, at.origin.y, 276, 51}}));
  EXPECT_FALSE(s.find("edge-glow-grab"));
  EXPECT_EQ(s.glow()->dock(s.state.read(s.app())), Dock::bottom);
}

TEST(GlowOverlay, AScreenReaderHearsWhatTheDictationDoes) {
  struct Case {
    const char* state;
    std::function<void(Snapshot&)> change;
  };
  const Case cases[] = {
      {"Listening", [](Snapshot&) {}},
      {"Paused", [](Snapshot& x) { x.is_paused = true; }},
      {"Transcribing", [](Snapshot& x) { x.recording_phase = Phase::Processing; }},
      {"Dictation failed", [](Snapshot& x) { x.recording_phase = Phase::error("The microphone stopped."); }},
  };
  // Each state gets its own stand, so a label or an error from the previous one cannot linger.
  for (const auto& c : cases) {
    RecordingStand s;
    start_on_screen(s, c.change);
    s.run(0.4);
    ASSERT_TRUE(s.glow()) << c.state;
    std::vector<std::string> groups;
    for (const auto& n : s.w->accessibility_nodes())
      if (n.props.role == framework::Role::Group && n.parent < 0) groups.push_back(n.props.label);
    // Comparing the whole list also fails on a second top-level group, which would make the state
    // be read out twice.
    EXPECT_EQ(groups, std::vector<std::string>{c.state});
  }
}

// The glow along each dock, paused, in error and with Continue, light and dark at both scales.
TEST(GlowOverlay, Gallery) {
  struct Picture {
    const char* name;
    std::function<void(Snapshot&)> change;
    // Entries that name no dock are drawn at the bottom.
    Dock dock = Dock::bottom;
  };
  const std::vector<Picture> pictures = {
      {"recording-glow-bottom", [](Snapshot& x) { x.is_anchored = true; }},
      {"recording-glow-left", [](Snapshot& x) { x.is_anchored = true; }, Dock::left},
      {"recording-glow-right", [](Snapshot& x) { x.is_anchored = true; }, Dock::right},
      {"recording-glow-top", [](Snapshot& x) { x.is_anchored = true; }, Dock::top},
      {"recording-glow-processing", [](Snapshot& x) { x.recording_phase = Phase::Processing; }},
      {"recording-glow-paused",
       [](Snapshot& x) {
         // In a session the pause comes from the session state; the Continue picture below uses
         // the flag of a single dictation instead.
         x.is_session = true;
         x.session_recording_state = SessionRecordingState::PausedListening;
       }},
      {"recording-glow-continue", [](Snapshot& x) { x.is_paused = true; }},
      {"recording-glow-error",
       [](Snapshot& x) {
         x.recording_phase =
             Phase::error("The transcription service stopped answering. Your audio was kept.");
         x.failed_transcription_id = "5B3E2C4A-0000-4000-8000-000000000001";
         x.is_onboarding = false;
       }},
      // Cut after four lines at a word.
      {"recording-glow-error-long",
       [](Snapshot& x) {
         x.recording_phase = Phase::error(
             "The transcription service stopped answering before the dictation was finished. Your audio was "
             "kept on this computer, so you can retry it from its transcription whenever the connection is "
             "back, without speaking again, or dismiss it and start a new dictation from the shortcut.");
         x.failed_transcription_id = "5B3E2C4A-0000-4000-8000-000000000001";
       }},
      // An error while docked at the top is shown at the bottom.
      {"recording-glow-top-error",
       [](Snapshot& x) {
         x.is_anchored = true;
         x.recording_phase = Phase::error("The microphone stopped.");
       },
       Dock::top},
      {"recording-glow-session-waiting",
       [](Snapshot& x) {
         x.is_session = true;
         x.session_recording_state = SessionRecordingState::Listening;
       }},
      {"recording-glow-session-speaking",
       [](Snapshot& x) {
         x.is_session = true;
         x.session_recording_state = SessionRecordingState::Speaking;
       }},
      {"recording-glow-session-processing",
       [](Snapshot& x) {
         x.is_session = true;
         x.session_recording_state = SessionRecordingState::Listening;
         x.recording_phase = Phase::Processing;
       }},
  };
  for (const auto& picture : pictures)
    for (bool dark : {false, true})
      for (float scale : {1.f, 2.f}) {
        // Thirteen pictures, two themes and two scales make 52 stands. A fresh one each time keeps
        // the stored dock and the glow's past levels out of the next picture.
        RecordingStand s(dark);
        tavrin_core::settings::SettingsPatch dock;
        dock.anchoredDictationDock = picture.dock;
        ASSERT_TRUE(s.core->update_settings(dock));
        // The dock goes through the core, so the window is opened only after it has arrived;
        // otherwise the glow would start at the previous edge.
        ASSERT_TRUE(
            s.pump([&] { return s.state.read(s.app()).settings.anchoredDictationDock == picture.dock; }));
        s.open({960, 600}, scale);
        s.state.update(s.app(), [](state::AppState& a, Context<state::AppState>& cx) {
          a.input_level_db = -18;
          cx.notify();
        });
        s.set([&](Snapshot& x) {
          x.recording_phase = Phase::Recording;
          picture.change(x);
        });
        place_on_screen(s, {960, 600});
        s.state.update(s.app(), [](state::AppState& a, Context<state::AppState>& cx) {
          // The level moves once more after the recording is shown, giving the glow a new input
          // beyond the one it began with. On the scale from -44 to -16 dB, -17 is 27 / 28, almost
          // the full height.
          a.input_level_db = -17;
          cx.notify();
        });
        // One second covers the 0.55 s entrance, the 0.7 s of easing into processing and the delay
        // of up to 0.4 s at the ends of the wave.
        s.run(1.0);
        EXPECT_TRUE(s.save(picture.name)) << picture.name;
      }
}

}  // namespace
}  // namespace tavrin::features::recording
