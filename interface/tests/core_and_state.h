#pragma once
// A real core on a temporary home with AppState over it, in the harness's
// app: what the list page stands of the tests and benchmarks start from.

#include <expected>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#include "interface/app/state.h"
#include "testing/core_home.h"
#include "testing/interface_harness.h"

namespace tavrin::testing {

struct CoreAndState {
  using Opened = std::expected<tavrin_core::app::Opened, tavrin_core::CommandError>;

  InterfaceHarness h;
  tavrin_testing::CoreHome home;
  std::shared_ptr<app::PostGate> gate;
  std::shared_ptr<tavrin_core::app::Core> core;
  framework::Entity<state::AppState> state;

  // Opens the post gate, then the core through `open_core`, runs
  // `before_state` (filling the store, say) and creates AppState over it.
  void start(const std::function<Opened()>& open_core, const std::function<void()>& before_state = {}) {
    gate = app::PostGate::open(*h.app);
    auto opened = open_core();
    if (!opened) throw std::runtime_error(opened.error().message());
    core = opened->core;
    if (before_state) before_state();
    state = state::AppState::create(*h.app, core, std::move(opened->events), gate);
  }
};

}  // namespace tavrin::testing
