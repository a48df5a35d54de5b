// The window manager over the real core and AppState, for tests on a real
// display server that the deriving fixture starts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "interface/app/windows.h"
#include "interface/tests/windows_test_views.h"
#include "interface/theme/theme.h"
#include "testing/core_home.h"
#include "testing/interface_harness.h"
#include "testing/threads.h"

namespace tavrin::windows::testing {

// Builds the chain a window test needs, each step using what the ones before it made: harness,
// theme, core, post gate, AppState and last the manager. The test calls start_windows itself;
// TearDown then lets loading finish, closes the windows and shuts the gate. A failed core start
// returns from start_windows alone, so the test body still runs on.
class WindowsOnCore : public ::testing::Test {
 protected:
  void start_windows() { start_windows(views.views()); }
  // The same with other views, such as the production ones.
  void start_windows(const Views& with) {
    harness = std::make_unique<tavrin::testing::InterfaceHarness>();
    app().set_global(theme::Theme::for_appearance(true));
    auto opened = home.open();
    ASSERT_TRUE(opened) << opened.error().message();
    core = opened->core;
    gate = app::PostGate::open(app());
    state = state::AppState::create(app(), core, std::move(opened->events), gate);
    manager = Windows::start(app(), state, false, with);
  }
  void TearDown() override {
    // A test that never called start_windows has no harness, and app() would dereference null.
    if (!harness) return;
    // The result is ignored: after ten seconds of loading the windows are closed all the same.
    tavrin_testing::eventually(
        [&] {
          app().run_until_idle();
          return !state.read(app()).loading();
        },
        std::chrono::seconds(10));
    for (auto* w : app().windows()) app().close_window(*w);
    app().run_until_idle();
    gate->close();
  }
  framework::App& app() { return *harness->app; }
  const Windows& m() { return manager.read(app()); }
  bool pump_until(const std::function<bool()>& done, int ms = 5000) {
    return tavrin::testing::process_events_until(app(), done, ms);
  }

  // Declared first and so destroyed last, after the entities and the gate made from its app.
  std::unique_ptr<tavrin::testing::InterfaceHarness> harness;
  tavrin_testing::CoreHome home;
  std::shared_ptr<tavrin_core::app::Core> core;
  std::shared_ptr<app::PostGate> gate;
  framework::Entity<state::AppState> state;
  TestViews views;
  framework::Entity<Windows> manager;
};

}  // namespace tavrin::windows::testing
