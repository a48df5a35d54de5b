#pragma once
// The dashboards on a real core: a temporary data home whose store may hold a
// generated history, AppState over it, an offscreen window, the injected
// monotonic clock and a wall clock that moves with it, and the page events.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interface/app/post_gate.h"
#include "interface/app/state.h"
#include "interface/features/kit/local_time.h"
#include "interface/features/kit/page_event.h"
#include "interface/tests/controls_fixture.h"
#include "testing/core_home.h"
#include "testing/dictation_history.h"
#include "testing/threads.h"

namespace tavrin::testing {

class DashboardFixture {
 public:
  // `history`: rows written into the store before AppState reads it.
  explicit DashboardFixture(std::optional<tavrin_testing::DictationHistory> history, std::int64_t wall_start,
                            bool dark = false)
      : controls(dark), wall_start_(wall_start) {
    auto opened = home.open();
    if (!opened) throw std::runtime_error(opened.error().message());
    core = opened->core;
    if (history) {
      auto added = tavrin_testing::add_dictation_history(home.data_folder() / "Tavrin.sqlite", *history);
      if (!added) throw std::runtime_error(added.error());
    }
    app().set_global(features::kit::WallClock{[this] {
      return wall_start_ +
             std::chrono::duration_cast<std::chrono::seconds>(app().now() - clock_start_).count();
    }});
    clock_start_ = app().now();
    state = state::AppState::create(app(), core, std::move(opened->events), gate);
    EXPECT_TRUE(pump([&] { return !s().loading() && !s().prompts.empty(); }));
  }
  ~DashboardFixture() {
    pump([&] { return !s().loading(); });
    gate->close();
  }

  framework::App& app() { return *controls.h.app; }
  const state::AppState& s() { return state.read(app()); }
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return tavrin_testing::eventually(
        [&] {
          app().run_until_idle();
          return done();
        },
        limit);
  }
  // Changes AppState as a core event would, and tells its observers.
  void change_state(const std::function<void(state::AppState&)>& fn) {
    state.update(app(), [&](state::AppState& st, framework::Context<state::AppState>& cx) {
      fn(st);
      cx.notify();
    });
    app().run_until_idle();
  }
  // Moves the monotonic and the wall clock on together; due timers fire.
  void advance(std::chrono::seconds by) {
    app().advance_clock(by);
    app().run_until_idle();
  }
  template <class Page>
  void listen(const framework::Entity<Page>& page) {
    events_sub = app().subscribe<features::main_window::PageEvent>(
        page, [this](framework::App&, const features::main_window::PageEvent& e) { events.push_back(e); });
  }

  ControlsHarness controls;
  tavrin_testing::CoreHome home;
  std::shared_ptr<app::PostGate> gate = app::PostGate::open(*controls.h.app);
  std::shared_ptr<tavrin_core::app::Core> core;
  framework::Entity<state::AppState> state;
  framework::Subscription events_sub;
  std::vector<features::main_window::PageEvent> events;

 private:
  std::int64_t wall_start_;
  framework::Instant clock_start_;
};

// Every text painted in the window's last frame.
inline std::vector<std::string> painted_texts(const framework::Window& w) {
  std::vector<std::string> out;
  for (const auto& p : w.scene().primitives()) {
    if (const auto* t = std::get_if<framework::TextPrim>(&p)) out.push_back(t->text->text());
    if (const auto* g = std::get_if<framework::GlyphPrim>(&p); g && g->glyph_index == 0)
      out.push_back(g->text->text());
  }
  return out;
}
inline bool painted(const framework::Window& w, const std::string& text) {
  for (const auto& t : painted_texts(w))
    if (t == text) return true;
  return false;
}
// The accessible labels of the last frame.
inline bool has_label(const framework::Window& w, const std::string& label) {
  for (const auto& n : w.accessibility_nodes())
    if (n.props.label == label) return true;
  return false;
}

}  // namespace tavrin::testing
