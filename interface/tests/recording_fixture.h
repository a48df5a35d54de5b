/*
 * Gives tests one object that starts a core, loads AppState from it, draws the views and plays
 * user input. The constructor returns after the initial load or its time limit; open() or
 * open_panel() must then run before the helpers that draw, click or measure, because those use w
 * unchecked. Changes go in through set(), which waits for them to come back through AppState. What
 * the views ask of the window manager is collected in requests, which last_layout() and
 * last_regions() search and apply_layout() acts on.
 */
#pragma once
// The recording window's view on a real core: a temporary home, AppState
// fed by the core's events, and the view in a headless window that can be
// resized the way the window manager applies the reported layout.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interface/app/post_gate.h"
#include "interface/app/state.h"
#include "interface/features/recording/recording_window_view.h"
#include "interface/ui/menu_list.h"
#include "interface/ui/text_input.h"
#include "testing/core_home.h"
#include "testing/interface_harness.h"
#include "testing/threads.h"

namespace tavrin::features::recording::testing {

namespace wr = state::window_request;
using namespace std::chrono_literals;

struct RecordingStand {
  explicit RecordingStand(bool dark = true) {
    h.app->set_global(theme::Theme::for_appearance(dark));
    ui::text_input::bind_keys(app());
    ui::menu_list::bind_keys(app());
    auto opened = home.open();
    if (!opened) throw std::runtime_error(opened.error().message());
    core = opened->core;
    state = state::AppState::create(app(), core, std::move(opened->events), gate);
    // Subscribed before the wait below, so requests emitted while the state is still loading are
    // recorded too.
    requests_sub = app().subscribe<state::WindowRequest>(
        state, [this](framework::App&, const state::WindowRequest& r) { requests.push_back(r); });
    // Loading counts as done only when prompts have arrived and loading() is false. A timeout
    // fails the test but does not throw, so the body still runs.
    EXPECT_TRUE(pump([&] { return !state.read(app()).prompts.empty() && !state.read(app()).loading(); }));
  }
  ~RecordingStand() {
    if (w) app().close_window(*w);
    // The views are released before the wait, and the gate handed to AppState closes only after a
    // running load has ended or 10 seconds have passed.
    view = {};
    panel_view = {};
    pump([&] { return !state.read(app()).loading(); }, 10s);
    gate->close();
  }

  framework::App& app() { return *h.app; }
  const Snapshot& snapshot() { return state.read(app()).snapshot; }

  // Runs the app's pending work before each check of done, so the condition sees the effects of
  // events that have just arrived. Returns false when the limit passes first.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    return tavrin_testing::eventually(
        [&] {
          app().run_until_idle();
          return done();
        },
        limit);
  }
  // Changes the core's snapshot and waits until AppState holds it.
  void set(const std::function<void(Snapshot&)>& change) {
    core->update_state([&](Snapshot& s) { change(s); });
    // Read back from the core after the update, so the wait compares against the whole snapshot
    // the core really holds, not just the fields that change touched.
    const Snapshot want = core->app_state();
    EXPECT_TRUE(pump([&] { return snapshot() == want; }));
    frames();
  }
  static framework::WindowOptions window_options(framework::Size size, float scale) {
    framework::WindowOptions o;
    o.bounds = {{0, 0}, size};
    o.headless = true;
    o.scale_factor = scale;
    o.transparent = true;
    return o;
  }
  void open(framework::Size size = {480, 420}, float scale = 1) {
    w = &app().open_window(window_options(size, scale),
                           [this](framework::Window& win, framework::App& a) -> framework::AnyElement {
                             // Creating the view needs the Window, so it happens inside the render
                             // callback on the first draw. Later draws reuse the stored entity,
                             // which keeps its state between frames.
                             if (!view) view = RecordingWindowView::create(state, win, a);
                             return framework::view(view);
                           });
    frames();
  }
  // A window showing the recording panel alone, following every state of
  // the dictation (the window view shows it only for a pending paste).
  void open_panel(framework::Size size = {480, 420}, float scale = 1) {
    w = &app().open_window(window_options(size, scale),
                           [this](framework::Window& win, framework::App& a) -> framework::AnyElement {
                             if (!panel_view)
                               panel_view = panel::RecordingPanel::create(state, menu_bounds, win, a);
                             return framework::view(panel_view);
                           });
    frames();
  }
  // Closes the window and drops its view, for the next open().
  void close() {
    if (w) app().close_window(*w);
    // Cleared so that frames() stops drawing and the destructor does not close the same window
    // again. The requests list is kept, so last_layout() can still return a layout from before the
    // close.
    w = nullptr;
    view = {};
    panel_view = {};
    app().run_until_idle();
  }
  // Writes the window's last frame as gallery/NAME-light@1x.png and so on.
  bool save(const std::string& name) {
    const auto dir = std::filesystem::path(::tavrin::testing::kBuildDir) / "gallery";
    std::filesystem::create_directories(dir);
    const bool dark = theme::ActiveTheme::theme(app()).is_dark;
    const auto file = dir / (name + (dark ? "-dark@" : "-light@") +
                             std::to_string(static_cast<int>(w->scale_factor())) + "x.png");
    return h.image(*w).save(QString::fromStdString(file.string()), "PNG");
  }
  // Draws until nothing asks for another frame (at most n frames).
  void frames(int n = 4) {
    for (int i = 0; i < n && w; ++i) {
      app().run_until_idle();
      w->draw();
      app().run_until_idle();
    }
  }
  // 16-ms frames for `seconds` of the injected clock.
  void run(double seconds) {
    // Time is rounded up to whole frames: run(0.1) takes 7 steps and moves the clock by 112 ms.
    // The closing frames() draws again without advancing it.
    for (double t = 0; t < seconds; t += 0.016) {
      app().advance_clock(std::chrono::milliseconds(16));
      app().run_until_idle();
      w->draw();
    }
    frames();
  }
  // Resizes the window to the last layout the panel reported, as the window manager does.
  void apply_layout() {
    // Does nothing if no layout was reported. The scale factor stays as it was.
    if (auto l = last_layout()) w->resize({float(l->width), float(l->height)}, w->scale_factor());
    frames();
  }

  std::optional<framework::Bounds> find(const framework::ElementId& id) const {
    auto g = w->global_id_for(id);
    return g ? w->bounds_of(*g) : std::nullopt;
  }
  framework::Point centre(const framework::ElementId& id) const {
    auto b = find(id);
    // A missing element fails the test without stopping it; the centre of default bounds is then
    // returned.
    EXPECT_TRUE(b) << id.key();
    return b.value_or(framework::Bounds{}).center();
  }
  // Sends move, press and release with a draw after each, so every event meets a window already
  // updated for the one before.
  void click(framework::Point p) {
    w->dispatch_mouse_move({p, std::nullopt, {}});
    frames(1);
    w->dispatch_mouse_down({framework::MouseButton::Left, p, {}, 1});
    frames(1);
    w->dispatch_mouse_up({framework::MouseButton::Left, p, {}, 1});
    frames();
  }
  void key(std::string_view keys) {
    // The parse result is dereferenced unchecked, so keys must be a valid keystroke.
    w->dispatch_key_down({*framework::Keystroke::parse(keys), false});
    frames();
  }
  void type(const std::string& text) {
    // Sends one keystroke per byte with no modifiers, so the text should be plain ASCII. Pending
    // work runs after each character, but drawing waits for the end.
    for (char c : text) {
      framework::Keystroke k;
      k.key = std::string(1, c);
      k.key_char = std::string(1, c);
      w->dispatch_key_down({k, false});
      app().run_until_idle();
    }
    frames();
  }

  template <class T>
  std::vector<T> requests_of() const {
    std::vector<T> out;
    for (const auto& r : requests)
      if (auto* t = std::get_if<T>(&r)) out.push_back(*t);
    return out;
  }
  std::optional<tavrin_core::events::PanelLayout> last_layout() {
    // The condition is never true, so this simply runs the app for 30 ms to let late requests
    // arrive before the newest is picked.
    pump([] { return false; }, 30ms);
    auto all = requests_of<wr::RecordingWindowLayout>();
    if (all.empty()) return std::nullopt;
    return all.back().layout;
  }
  // The outer optional is empty when no click region request was ever made; the inner one is the
  // value carried by the latest request, which may itself be empty.
  std::optional<std::optional<std::vector<tavrin_core::models::ClickRegion>>> last_regions() {
    pump([] { return false; }, 30ms);
    auto all = requests_of<wr::RecordingWindowClickRegions>();
    if (all.empty()) return std::nullopt;
    return all.back().regions;
  }
  // Prefers the panel from open_panel(), otherwise looks inside the window view and returns null
  // when that shows something else. One of the two views must have been created by a draw. The
  // pointer is not owning, so fetch it again after the content may have changed.
  panel::RecordingPanel* panel() {
    if (panel_view) return &panel_view.slot()->value;
    auto* shown = std::get_if<content::Panel>(&view.slot()->value.content);
    return shown ? &shown->panel.slot()->value : nullptr;
  }
  edge_glow::overlay::EdgeGlowOverlay* glow() {
    auto* shown = std::get_if<content::Glow>(&view.slot()->value.content);
    return shown ? &shown->overlay.slot()->value : nullptr;
  }

  ::tavrin::testing::InterfaceHarness h;
  tavrin_testing::CoreHome home;
  std::shared_ptr<tavrin_core::app::Core> core;
  // Initialised from h.app, so h must stay declared above it. Members are destroyed in reverse
  // order, which also lets the app outlive the entities and the subscription below.
  std::shared_ptr<app::PostGate> gate = app::PostGate::open(*h.app);
  framework::Entity<state::AppState> state;
  framework::Subscription requests_sub;
  std::vector<state::WindowRequest> requests;
  framework::Window* w = nullptr;
  framework::Entity<RecordingWindowView> view;
  framework::Entity<panel::RecordingPanel> panel_view;
  MeasuredBounds menu_bounds;
};

}  // namespace tavrin::features::recording::testing
