// The window manager on a real core and AppState, with plain test views, on
// the offscreen platform: the core's window events open, lay out, re-open
// and close one window of each kind. (Real placement on X11 and Wayland is
// in the panel tests.)
#include "interface/app/windows.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/support/log.h"
#include "interface/app/windows/session_settings_window.h"
#include "interface/tests/windows_test_views.h"
#include "testing/core_home.h"
#include "testing/interface_harness.h"
#include "testing/temp_dir.h"
#include "testing/threads.h"

namespace tavrin::windows {

namespace events = tavrin_core::events;
namespace models = tavrin_core::models;
namespace {

using namespace std::chrono_literals;
using events::PanelLayout;
using Kind = PanelLayout::Kind;
using tavrin_core::state::AppStateSnapshot;
using tavrin_core::state::RecordingPhase;

// Runs the manager against a real core: a test emits a core event or changes the core's state,
// calls settle() so that the event travels through AppState to the manager, then reads the
// manager's handles, the app's window list and the log of the test views. SetUp builds the chain
// in order of dependency and TearDown waits for loading before it closes the gate. Time moves by
// advance_clock, so the timer checks are exact.
class Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    h.app->set_global(theme::Theme::for_appearance(false));
    auto opened = home.open();
    ASSERT_TRUE(opened) << opened.error().message();
    core = opened->core;
    state = state::AppState::create(*h.app, core, std::move(opened->events), gate);
    manager = Windows::start(*h.app, state, false, chosen_views());
    settle();
  }
  void TearDown() override {
    tavrin_testing::eventually(
        [&] {
          h.app->run_until_idle();
          return !state.read(*h.app).loading();
        },
        10s);
    gate->close();
  }

  // Called from SetUp and not from a constructor, so a deriving fixture's override takes effect
  // before the manager starts.
  virtual Views chosen_views() { return views.views(); }

  // Every core event sent so far has reached the manager.
  void settle() {
    // Qt's event loop and the app's own queue can each hand work to the other, so one pass over
    // both may leave something behind. The rounds are bounded and there is no waiting on a
    // condition; slower results need process_events_until.
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      h.app->run_until_idle();
    }
  }
  const Windows& m() { return manager.read(*h.app); }
  // Turns an unset handle into nullptr, so that a test can check one pointer for both cases.
  framework::Window* window(const std::optional<framework::WindowHandle>& handle) {
    return handle ? handle->get() : nullptr;
  }
  framework::Window* recording_window() { return m().recording ? m().recording->window.get() : nullptr; }
  // A zero size when there is no display; otherwise the first display's full bounds.
  framework::Size screen() {
    auto d = framework::displays();
    return d.empty() ? framework::Size{} : d.front().bounds.size;
  }
  // Changes the core's own state, not AppState's copy; settle() then lets the copy and the manager
  // catch up.
  void snapshot(const std::function<void(AppStateSnapshot&)>& change) {
    core->update_state([&](AppStateSnapshot& s) { change(s); });
    settle();
  }
  // The layout goes in before the request to show, so the panel opens with it. Both reach the
  // manager within the same settle().
  void show_panel(PanelLayout layout, bool takes_focus = false) {
    core->set_recording_panel_layout(layout);
    core->show_recording_panel(takes_focus);
    settle();
  }
  // Needs at least one recorded placement, since back() on an empty list is undefined; call it
  // after a recording window has opened.
  const features::recording::RecordingPlacement& last_placement() { return views.log->placements.back(); }

  // Declared before the harness so that the display variable is already overridden when the
  // harness is constructed, and stays so until it is gone.
  tavrin_testing::ScopedEnv no_wayland{"WAYLAND_DISPLAY", nullptr};
  tavrin::testing::InterfaceHarness h;
  tavrin_testing::CoreHome home;
  std::shared_ptr<tavrin_core::app::Core> core;
  // The initializer uses h.app, so the gate must stay declared after the harness.
  std::shared_ptr<app::PostGate> gate = app::PostGate::open(*h.app);
  framework::Entity<state::AppState> state;
  testing::TestViews views;
  framework::Entity<Windows> manager;
};

TEST_F(Manager, AToastWhileOneIsVisibleIsDroppedAndEachLivesTwoSeconds) {
  core->toast("Latest transcription copied", events::ToastKind::Success);
  settle();
  framework::Window* first = window(m().toast);
  ASSERT_NE(first, nullptr);
  // The id is kept because the later checks run after the window has closed, when the pointer
  // can't be used.
  const auto first_id = first->id();
  EXPECT_TRUE(is_panel_window(*h.app, first_id));
  h.app->advance_clock(1s);
  core->toast("Failed to copy", events::ToastKind::Failure);
  settle();
  EXPECT_EQ(m().toast->id(), first_id);
  EXPECT_EQ(h.app->windows().size(), 1u);
  // 1 s + 999 ms is 1999 ms after opening, and the toast is still there; one more millisecond
  // closes it. Had the dropped toast restarted the timer, the first would have lived until 3000
  // ms.
  h.app->advance_clock(999ms);
  settle();
  EXPECT_NE(h.app->window(first_id), nullptr);
  h.app->advance_clock(1ms);
  settle();
  EXPECT_EQ(h.app->window(first_id), nullptr);
  EXPECT_FALSE(m().toast);
  // The next one opens as usual.
  core->toast("No transcriptions found", events::ToastKind::Failure);
  settle();
  ASSERT_NE(window(m().toast), nullptr);
  EXPECT_NE(m().toast->id(), first_id);
}

TEST_F(Manager, TheSessionSettingsWindowOpensOnceAndClosesThroughTheCore) {
  // A close with no window open must do nothing.
  core->emit(events::CloseSessionSettings{});
  settle();
  EXPECT_TRUE(h.app->windows().empty());
  // Both requests are sent before settling, so the second must find the window that the first one
  // opened.
  core->emit(events::ShowSessionSettings{});
  core->emit(events::ShowSessionSettings{});
  settle();
  framework::Window* w = window(m().session_settings);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(h.app->windows().size(), 1u);
  EXPECT_EQ(w->bounds().size, (framework::Size{360, 256}));
  EXPECT_EQ(w->kind(), framework::WindowKind::Floating);
  EXPECT_FALSE(w->facts().resizable);
  EXPECT_FALSE(w->facts().minimizable);
  const auto id = w->id();
  core->emit(events::CloseSessionSettings{});
  settle();
  EXPECT_EQ(h.app->window(id), nullptr);
  EXPECT_FALSE(m().session_settings);
  // Closed by the user, then asked for again: a new window.
  core->emit(events::ShowSessionSettings{});
  settle();
  ASSERT_NE(window(m().session_settings), nullptr);
  // This close doesn't come from a core event, yet the manager must drop its handle here too, or
  // the next request would find an old one.
  h.app->close_window(*window(m().session_settings));
  settle();
  EXPECT_FALSE(m().session_settings);
  core->emit(events::ShowSessionSettings{});
  settle();
  EXPECT_NE(window(m().session_settings), nullptr);
}

TEST_F(Manager, TheMainWindowIsResizedToOneOfTwoSizesAndNavigated) {
  // With no main window, neither event opens one. The navigation isn't kept for later either:
  // after the window opens, the log holds just the one sent then.
  core->emit(events::ResizeMainWindow{900, 700});
  core->emit(events::NavigateMainWindow{{std::nullopt, false, 2}});
  settle();
  EXPECT_TRUE(h.app->windows().empty());
  EXPECT_TRUE(views.log->navigations.empty());
  core->open_main_window();
  settle();
  framework::Window* main = window(m().main);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main_window(*h.app)->id(), main->id());
  EXPECT_FALSE(is_panel_window(*h.app, main->id()));
  struct Case {
    double width, height;
    framework::Size expected;
  };
  // Exactly 900x700 gives the small size; the other requests give 1250x820. 1000x600 is smaller in
  // height but still gets the large one, and 900x700.5 shows that the fraction counts: cut to 700
  // it would have matched the small size.
  for (const Case& c : {Case{900, 700, {900, 700}}, Case{1250, 820, {1250, 820}},
                        Case{1000, 600, {1250, 820}}, Case{900, 700.5, {1250, 820}}}) {
    core->emit(events::ResizeMainWindow{c.width, c.height});
    settle();
    EXPECT_TRUE(
        tavrin::testing::process_events_until(*h.app, [&] { return main->bounds().size == c.expected; }))
        << c.width << "x" << c.height << " gave " << main->bounds().size.width;
  }
  core->emit(events::NavigateMainWindow{{"ID", false, 255}});
  settle();
  ASSERT_EQ(views.log->navigations.size(), 1u);
  EXPECT_EQ(views.log->navigations[0].transcription_id, "ID");
  // Showing it again brings the same window forward.
  core->open_main_window();
  settle();
  // The count still being 1 shows that no second main view was built.
  EXPECT_EQ(views.log->main_opened, 1);
}

TEST_F(Manager, ClosingTheMainWindowDuringPracticeEndsThePractice) {
  show_main_window(*h.app);
  settle();
  ASSERT_NE(window(m().main), nullptr);
  // First without practice: closing clears the handle and leaves the flag false.
  h.app->close_window(*window(m().main));
  settle();
  EXPECT_FALSE(m().main);
  EXPECT_FALSE(core->get_app_state().is_practicing);

  snapshot([](AppStateSnapshot& s) { s.is_practicing = true; });
  show_main_window(*h.app);
  settle();
  // The first window was closed, so showing it again builds a second view.
  EXPECT_EQ(views.log->main_opened, 2);
  h.app->close_window(*window(m().main));
  settle();
  // The flag must be cleared in the core and also arrive in AppState's copy.
  EXPECT_FALSE(core->get_app_state().is_practicing);
  EXPECT_FALSE(state.read(*h.app).snapshot.is_practicing);
}

TEST_F(Manager, AnIdlePanelOpensBottomCentredInTheWorkAreaAndEveryRequestReopensIt) {
  show_panel({Kind::Panel, 300, 100});
  ASSERT_NE(recording_window(), nullptr);
  const framework::Size s = screen();
  // Centred across and flush with the bottom: on a screen of 1000x800 this would be x 350, y 700.
  // The visible bounds are relative to the window, so the screen's top would then be at -700.
  EXPECT_EQ(last_placement().window,
            (features::recording::Rect{(s.width - 300) / 2.0, s.height - 100.0, 300, 100}));
  EXPECT_FALSE(last_placement().covers_screen);
  EXPECT_EQ(last_placement().visible_bounds.y, -(s.height - 100.0));
  // Unset, not an empty list: no regions have been reported yet.
  EXPECT_FALSE(m().recording->click_regions);
  const auto first = m().recording->window.id();
  EXPECT_TRUE(is_panel_window(*h.app, first));

  // Idle and nothing pending: a fresh window, and only one.
  core->show_recording_panel(false);
  settle();
  ASSERT_NE(recording_window(), nullptr);
  EXPECT_NE(m().recording->window.id(), first);
  EXPECT_EQ(h.app->window(first), nullptr);
  EXPECT_EQ(h.app->windows().size(), 1u);
  EXPECT_EQ(views.log->recording_views, 2);

  // The view reports where it takes clicks.
  core->set_recording_panel_click_regions(std::vector<models::ClickRegion>{{10, 10, 50, 20}});
  settle();
  EXPECT_EQ(m().recording->click_regions, (std::vector<models::ClickRegion>{{10, 10, 50, 20}}));

  core->emit(events::HideRecordingPanel{});
  settle();
  EXPECT_FALSE(m().recording);
  EXPECT_TRUE(h.app->windows().empty());
  // Nothing to close: nothing happens.
  core->emit(events::HideRecordingPanel{});
  // Regions that arrive after the panel is gone have no window to apply to and must not open one.
  core->set_recording_panel_click_regions(std::nullopt);
  settle();
  EXPECT_TRUE(h.app->windows().empty());
}

TEST_F(Manager, APendingPasteGetsItsPanelAndKeepsItWhileItWaits) {
  // Each pass ends with the dismissal, so the second starts without a panel and gets its size from
  // its own session flag.
  for (bool session : {false, true}) {
    snapshot([session](AppStateSnapshot& s) { s.is_session = session; });
    core->show_pending_paste("Hello there", "hello there");
    settle();
    ASSERT_NE(recording_window(), nullptr);
    const auto expected = session ? framework::Size{392, 186} : framework::Size{320, 264};
    EXPECT_EQ(last_placement().window.width, expected.width);
    EXPECT_EQ(last_placement().window.height, expected.height);
    // No focus flag was passed here: a pending paste asks for the focus by itself.
    EXPECT_TRUE(m().recording->takes_focus);
    const auto id = m().recording->window.id();
    const auto views_before = views.log->recording_views;
    // Asked again while the paste still waits: nothing changes.
    core->show_recording_panel(false);
    settle();
    EXPECT_EQ(m().recording->window.id(), id);
    // The same id alone would not rule out a view rebuilt inside the window; the unchanged count
    // does.
    EXPECT_EQ(views.log->recording_views, views_before);
    core->dismiss_pending_paste();
    settle();
    EXPECT_FALSE(m().recording);
  }
}

TEST_F(Manager, ARecordingCoversTheScreenOrItsBottomStripAndNewLayoutsFollowTheirKind) {
  snapshot([](AppStateSnapshot& s) { s.recording_phase = RecordingPhase::Recording; });
  // The 300x100 panel asked for is overridden: while recording, the opening layout follows the
  // phase and the screen.
  show_panel({Kind::Panel, 300, 100}, true);
  ASSERT_NE(recording_window(), nullptr);
  const framework::Size s = screen();
  // Here no overlay can be shown (no layer shell): a 200-pixel strip along the bottom.
  ASSERT_FALSE(m().recording->screen.overlay_capable);
  EXPECT_EQ(m().recording->layout.kind, Kind::EdgeGlow);
  EXPECT_EQ(last_placement().window, (features::recording::Rect{0, s.height - 200.0, s.width, 200}));
  EXPECT_TRUE(last_placement().covers_screen);
  // Set but empty, unlike the idle panel's unset value.
  EXPECT_EQ(m().recording->click_regions, std::vector<models::ClickRegion>{});
  const auto id = m().recording->window.id();
  // A move adds a placement to the log, so an unchanged count means that the window was left
  // alone.
  const auto placed = views.log->placements.size();

  // The same kind again: nothing new.
  core->show_recording_panel(false);
  settle();
  EXPECT_EQ(m().recording->window.id(), id);
  // A strip of the same height (the second number is not used) changes nothing...
  core->set_recording_panel_layout({Kind::EdgeGlow, 200, 55});
  settle();
  EXPECT_EQ(views.log->placements.size(), placed);
  // ...another height moves it in place...
  core->set_recording_panel_layout({Kind::EdgeGlow, 150, 0});
  settle();
  EXPECT_EQ(m().recording->window.id(), id);
  // The strip stays on the bottom edge, so a lower one starts further down: on a screen 800 high,
  // y goes from 600 to 650.
  EXPECT_EQ(last_placement().window, (features::recording::Rect{0, s.height - 150.0, s.width, 150}));
  // ...and another kind replaces the window, with the first request's focus flag.
  core->set_recording_panel_layout({Kind::Panel, 240, 80});
  settle();
  ASSERT_NE(recording_window(), nullptr);
  EXPECT_NE(m().recording->window.id(), id);
  // The request in between passed false, but it changed nothing, so the flag of the first request
  // still holds.
  EXPECT_TRUE(m().recording->takes_focus);
  EXPECT_EQ(h.app->windows().size(), 1u);
}

// The manager with the application's own views.
class ManagerWithItsViews : public Manager {
 protected:
  // These views don't write to the test log, so tests here look at the windows and the manager
  // instead of views.log.
  Views chosen_views() override { return production_views(); }
};

// A pending paste dismissed with its button while the pointer rests on it
// (its tooltip still waiting), then a new dictation's glow while the clock
// runs on: nothing the closed window scheduled reaches it.
TEST_F(ManagerWithItsViews, APasteDismissedWithItsButtonThenANewDictationsGlowRunsItsTimers) {
  core->show_pending_paste("Hello there", "hello there");
  settle();
  framework::Window* paste = recording_window();
  ASSERT_NE(paste, nullptr);
  std::optional<framework::Point> button;
  // An element has an id and bounds only once it has been drawn, so each try draws before it looks
  // for the button.
  ASSERT_TRUE(tavrin::testing::process_events_until(*h.app, [&] {
    paste->draw();
    const auto id = paste->global_id_for("recording-dismiss");
    const auto bounds = id ? paste->bounds_of(*id) : std::nullopt;
    if (bounds) button = bounds->center();
    return bounds.has_value();
  }));
  // Counted before the pointer moves, so that the rise below can be put down to the hover.
  const auto waiting = h.app->scheduled_count();
  paste->dispatch_mouse_move({*button, std::nullopt, {}});
  paste->draw();
  // The tooltip's delay has started.
  EXPECT_GT(h.app->scheduled_count(), waiting);
  h.app->advance_clock(300ms);
  // Press and release at the same point make the click.
  paste->dispatch_mouse_down({framework::MouseButton::Left, *button, {}, 1});
  paste->dispatch_mouse_up({framework::MouseButton::Left, *button, {}, 1});
  const auto paste_id = paste->id();
  // The dismissal must get through to all three: the app's window, the manager's record and the
  // core's pending text. The window is looked up by id, as the paste pointer may be dead by now.
  ASSERT_TRUE(tavrin::testing::process_events_until(*h.app, [&] {
    return h.app->window(paste_id) == nullptr && !m().recording && !core->get_app_state().pending_paste_text;
  }));

  snapshot([](AppStateSnapshot& s) { s.recording_phase = RecordingPhase::Recording; });
  show_panel({Kind::EdgeGlow, 200, 0}, true);
  framework::Window* glow = recording_window();
  ASSERT_NE(glow, nullptr);
  const auto glow_id = glow->id();
  const auto drawn = glow->frame_count();
  // Past the tooltip's delay and well beyond, in frames.
  for (int i = 0; i < 100; ++i) {
    // 100 steps of 16 ms make 1.6 s, each followed by a settle and a draw, so a timer left by the
    // closed window would fire while the glow is drawing.
    h.app->advance_clock(16ms);
    settle();
    glow->draw();
  }
  EXPECT_GT(glow->frame_count(), drawn);
  EXPECT_EQ(h.app->window(paste_id), nullptr);
  ASSERT_NE(recording_window(), nullptr);
  EXPECT_EQ(recording_window()->id(), glow_id);
}

TEST(ManagerRules, TheLayoutRulesFollowTheSnapshotAndTheScreen) {
  using recording_window::changes;
  using recording_window::opening_layout;
  using recording_window::rectangle;
  // The work area runs from y 30 to 1040, so it differs from the full bounds at both ends. For the
  // 320x264 panel below, x is (1920 - 320) / 2 = 800 and y is 1040 - 264 = 776.
  const platform::panel::PanelScreen composited{7, {0, 0, 1920, 1080}, {0, 30, 1920, 1010}, true};
  AppStateSnapshot recording;
  recording.recording_phase = RecordingPhase::Recording;
  // The requested panel is ignored during a recording, and this screen gets the full cover where
  // the test above got a strip.
  EXPECT_EQ(opening_layout(recording, {Kind::Panel, 10, 10}, composited),
            (PanelLayout{Kind::FullScreen, 0, 0}));
  EXPECT_EQ(rectangle({Kind::FullScreen, 0, 0}, composited), (platform::panel::Rect{0, 0, 1920, 1080}));
  // The panel sits on the work area's bottom edge.
  EXPECT_EQ(rectangle({Kind::Panel, 320, 264}, composited), (platform::panel::Rect{800, 776, 320, 264}));
  // NaN equals nothing, so a NaN height counts as a change. For a full-screen layout the numbers
  // aren't used, so 5x5 against 0x0 does not.
  EXPECT_TRUE(changes({Kind::Panel, 320, 264}, {Kind::Panel, 320, std::nan("")}));
  EXPECT_FALSE(changes({Kind::FullScreen, 0, 0}, {Kind::FullScreen, 5, 5}));
  // A recording keeps the window it already covers the screen with; an idle snapshot gets a fresh
  // one.
  EXPECT_FALSE(recording_window::reopens(recording, {Kind::FullScreen, 0, 0}, composited));
  EXPECT_TRUE(recording_window::reopens(AppStateSnapshot{}, {Kind::FullScreen, 0, 0}, composited));
}

TEST(ManagerBeforeStartUp, ShowingTheMainWindowDoesNothing) {
  tavrin::testing::InterfaceHarness h;
  // Windows::start was never called, so there is no manager to find; both functions must cope with
  // that, and main_window returns nothing.
  show_main_window(*h.app);
  h.app->run_until_idle();
  EXPECT_TRUE(h.app->windows().empty());
  EXPECT_FALSE(main_window(*h.app));
}

}  // namespace
}  // namespace tavrin::windows
