#pragma once
// The main window's views on a real core (temporary home) and a real
// AppState, drawn offscreen with the injected clock; keys, modifiers and
// the pointer go through the window's own dispatch.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/app/open.h"
#include "interface/app/post_gate.h"
#include "interface/app/state.h"
#include "interface/features/main_window/main_content.h"
#include "interface/features/main_window/main_window.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/modal_overlay.h"
#include "testing/core_home.h"
#include "testing/interface_harness.h"
#include "testing/threads.h"

namespace tavrin::testing {

struct MainWindowFixture {
  struct Options {
    // Changes to the core's parts (an updater on a loopback feed, say).
    std::function<void(tavrin_core::app::OpenParts&)> parts;
    state::Hooks hooks;
  };
  MainWindowFixture() : MainWindowFixture(Options{}) {}
  explicit MainWindowFixture(Options options) {
    h.app->set_global(theme::Theme::for_appearance(false));
    features::main_window::bind_keys(*h.app);
    features::main_window::bind_window_keys(*h.app);
    ui::modal_overlay::bind_keys(*h.app);
    auto parts = home.parts();
    if (options.parts) options.parts(parts);
    auto opened = tavrin_core::app::Core::open(std::move(parts));
    if (!opened) throw std::runtime_error(opened.error().message());
    core = opened->core;
    state = state::AppState::create(*h.app, core, std::move(opened->events), gate, std::move(options.hooks));
    pump([&] { return !state.read(*h.app).loading(); });
  }
  ~MainWindowFixture() {
    pump([&] { return !state.read(*h.app).loading(); });
    if (w) h.app->close_window(*w);
    h.app->run_until_idle();
    gate->close();
  }

  framework::App& app() { return *h.app; }
  const state::AppState& s() { return state.read(app()); }

  // Runs the queue until `done` (core events arrive from other threads).
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return tavrin_testing::eventually(
        [&] {
          h.app->run_until_idle();
          return done();
        },
        limit);
  }
  // Changes a setting through the core and waits for AppState to have it.
  void set_history(bool on) {
    tavrin_core::settings::SettingsPatch patch;
    patch.isTranscriptionsEnabled = on;
    ASSERT_TRUE(core->update_settings(patch));
    ASSERT_TRUE(pump([&] { return s().settings.isTranscriptionsEnabled == on; }));
    frame();
  }
  // Replaces AppState's snapshot as a core StateChanged event does.
  void set_snapshot(const std::function<void(tavrin_core::state::AppStateSnapshot&)>& change) {
    auto snapshot = s().snapshot;
    change(snapshot);
    state.update(app(), [&](state::AppState& s, framework::Context<state::AppState>& cx) {
      s.apply_event(tavrin_core::events::StateChanged{snapshot}, cx);
    });
    app().run_until_idle();
    if (w) frame();
  }

  // Waits out the reloads what the test stored started: one that ends
  // later would rebuild the window in the middle of what the test checks.
  void settle_loads() {
    EXPECT_TRUE(pump([&] { return !s().loading(); })) << "AppState is still loading";
  }
  // A window of `size` whose root is the main content view.
  framework::Window& open_content(framework::Size size = {1250, 820}, float scale = 1) {
    settle_loads();
    w = &h.open(
        size,
        [this](framework::Window& window, framework::App& app) -> framework::AnyElement {
          if (!content) content = features::main_window::MainContentView::create(state, window, app);
          return framework::view(content);
        },
        false, scale);
    settle();
    return *w;
  }
  // A window of `size` whose root is the main window's view.
  framework::Window& open_window(framework::Size size = {1250, 820}) {
    settle_loads();
    w = &h.open(size, [this](framework::Window& window, framework::App& app) -> framework::AnyElement {
      if (!main)
        main = features::main_window::MainWindow::create(s().snapshot.is_onboarding, state, window, app);
      return framework::view(main);
    });
    settle();
    return *w;
  }

  const features::main_window::MainContentView& view() {
    if (main) return main_content().read(app());
    return content.read(app());
  }
  framework::Entity<features::main_window::MainContentView> main_content() {
    if (main) return *main.read(app()).main_content();
    return content;
  }

  void frame() {
    app().run_until_idle();
    w->draw();
    app().run_until_idle();
  }
  // Draws until nothing asks for another frame (bounded).
  void settle() {
    for (int i = 0; i < 8; ++i) {
      frame();
      if (!w->needs_draw()) break;
    }
  }
  void advance(double seconds) {
    h.app->advance_clock(
        std::chrono::duration_cast<framework::Duration>(std::chrono::duration<double>(seconds)));
    settle();
  }
  // Lets every spring and timer run out.
  void rest() {
    for (int i = 0; i < 10; ++i) advance(0.1);
  }

  bool key(const std::string& keys) {
    auto stroke = framework::Keystroke::parse(keys);
    EXPECT_TRUE(stroke) << keys;
    const bool handled = w->dispatch_key_down({*stroke, false});
    settle();
    return handled;
  }
  void modifiers(framework::Modifiers m) {
    w->dispatch_modifiers(m);
    settle();
  }

  std::optional<framework::Bounds> bounds(const std::string& id) {
    auto global = w->global_id_for(framework::ElementId(id));
    if (!global) return std::nullopt;
    return w->bounds_of(*global);
  }
  framework::Point centre(const std::string& id) {
    auto b = bounds(id);
    EXPECT_TRUE(b) << id;
    return b.value_or(framework::Bounds{}).center();
  }
  void move(framework::Point p, std::optional<framework::MouseButton> held = std::nullopt) {
    w->dispatch_mouse_move({p, held, {}});
    settle();
  }
  void down(framework::Point p) {
    w->dispatch_mouse_down({framework::MouseButton::Left, p, {}, 1});
    settle();
  }
  void up(framework::Point p) {
    w->dispatch_mouse_up({framework::MouseButton::Left, p, {}, 1});
    settle();
  }
  void click(framework::Point p) {
    move(p);
    down(p);
    up(p);
  }
  void click(const std::string& id) { click(centre(id)); }

  tavrin_testing::CoreHome home;
  InterfaceHarness h;
  std::shared_ptr<app::PostGate> gate = app::PostGate::open(*h.app);
  std::shared_ptr<tavrin_core::app::Core> core;
  framework::Entity<state::AppState> state;
  framework::Entity<features::main_window::MainContentView> content;
  framework::Entity<features::main_window::MainWindow> main;
  framework::Window* w = nullptr;
};

}  // namespace tavrin::testing
