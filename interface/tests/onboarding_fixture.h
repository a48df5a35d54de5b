#pragma once
// The main window on a fresh home's real core, with the onboarding as the
// window's first-run content: AppState fed by the core's events, the
// scripted desktop's permissions and display server, an offscreen window
// driven through its own dispatch and the injected clock.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app/open.h"
#include "interface/app/post_gate.h"
#include "interface/app/state.h"
#include "interface/features/main_window/hosted_view.h"
#include "interface/features/main_window/main_content.h"
#include "interface/features/main_window/main_window.h"
#include "interface/features/onboarding/onboarding_view.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/modal_overlay.h"
#include "interface/ui/text_input.h"
#include "testing/core_home.h"
#include "testing/interface_harness.h"
#include "testing/threads.h"

namespace tavrin::testing {

namespace onboarding_fixture {
namespace fw = framework;
using features::onboarding::OnboardingStep;
using features::onboarding::OnboardingView;

// The preferences file of a home that reached `step` in an earlier run.
inline void store_step(const tavrin_testing::CoreHome& home, int step) {
  std::filesystem::create_directories(home.data_folder());
  std::ofstream(home.data_folder() / "preferences.json")
      << "{\n  \"onboardingLastStep\": " << step << "\n}\n";
}

inline tavrin_core::models::Permissions permissions(tavrin_core::models::PermissionState microphone,
                                                    tavrin_core::models::PermissionState text,
                                                    tavrin_core::models::PermissionState shortcuts) {
  return {microphone, text, shortcuts};
}

struct OnboardingHost {
  // `parts` changes the core's parts (the real desktop layer, say).
  explicit OnboardingHost(tavrin_testing::CoreHome& home,
                          std::function<void(tavrin_core::app::OpenParts&)> parts = {},
                          fw::Size size = {900, 700})
      : home(home) {
    h.app->set_global(theme::Theme::for_appearance(dark));
    features::main_window::bind_keys(*h.app);
    features::main_window::bind_window_keys(*h.app);
    ui::modal_overlay::bind_keys(*h.app);
    ui::text_input::bind_keys(*h.app);
    features::main_window::install_views(
        *h.app, {.settings = {},
                 .onboarding = [this](const fw::Entity<state::AppState>& s, fw::Window& w, fw::App& a) {
                   onboarding = OnboardingView::create(s, w, a);
                   return features::main_window::hosted(onboarding);
                 }});
    auto core_parts = home.parts();
    if (parts) parts(core_parts);
    auto opened = tavrin_core::app::Core::open(std::move(core_parts));
    if (!opened) throw std::runtime_error(opened.error().message());
    core = opened->core;
    state = state::AppState::create(*h.app, core, std::move(opened->events), gate);
    requests = h.app->subscribe<state::WindowRequest>(
        state, [this](fw::App&, const state::WindowRequest& r) { window_requests.push_back(r); });
    pump([&] { return !state.read(*h.app).loading(); });
    w = &h.open(
        size,
        [this](fw::Window& window, fw::App& app) -> fw::AnyElement {
          if (!main)
            main = features::main_window::MainWindow::create(s().snapshot.is_onboarding, state, window, app);
          return fw::view(main);
        },
        false, 1);
    frame();
  }
  ~OnboardingHost() {
    pump([&] { return !state.read(*h.app).loading(); });
    close();
    gate->close();
  }
  // Closes the window and lets its views go.
  void close() {
    if (w) h.app->close_window(*w);
    w = nullptr;
    main = {};
    onboarding = {};
    h.app->run_until_idle();
  }

  fw::App& app() { return *h.app; }
  const state::AppState& s() { return state.read(app()); }
  bool showing_onboarding() { return main.read(app()).showing_onboarding(); }
  // The onboarding view the window shows (the test stops when there is none).
  const OnboardingView& view() { return entity().read(app()); }
  fw::Entity<OnboardingView> entity() {
    EXPECT_TRUE(showing_onboarding());
    return onboarding;
  }

  // Runs the queue until `done` (core events come from other threads).
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return tavrin_testing::eventually(
        [&] {
          h.app->run_until_idle();
          if (w && w->needs_draw()) w->draw();
          return done();
        },
        limit);
  }
  // Waits until AppState's snapshot satisfies `done`.
  bool until(const std::function<bool(const tavrin_core::state::AppStateSnapshot&)>& done) {
    return pump([&] { return done(s().snapshot); });
  }
  void frame() {
    app().run_until_idle();
    w->draw();
    app().run_until_idle();
  }
  void advance(double seconds) {
    const int steps = std::max(1, static_cast<int>(seconds / 0.02));
    for (int i = 0; i < steps; ++i) {
      h.app->advance_clock(
          std::chrono::duration_cast<fw::Duration>(std::chrono::duration<double>(seconds / steps)));
      frame();
    }
  }

  std::optional<fw::Bounds> bounds(const std::string& id) {
    auto global = w->global_id_for(fw::ElementId(id));
    if (!global) return std::nullopt;
    return w->bounds_of(*global);
  }
  bool has(const std::string& id) { return bounds(id).has_value(); }
  void click_at(fw::Point p) {
    w->dispatch_mouse_move({p, std::nullopt, {}});
    frame();
    w->dispatch_mouse_down({fw::MouseButton::Left, p, {}, 1});
    frame();
    w->dispatch_mouse_up({fw::MouseButton::Left, p, {}, 1});
    frame();
  }
  void click(const std::string& id) {
    auto b = bounds(id);
    ASSERT_TRUE(b) << "no element " << id;
    click_at(b->center());
  }
  // Every text painted last frame.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& p : w->scene().primitives())
      if (auto* t = std::get_if<fw::TextPrim>(&p)) out.push_back(t->text->text());
    return out;
  }
  bool shows(const std::string& text) {
    for (const auto& t : texts())
      if (t == text) return true;
    return false;
  }
  // The preferences file as the core last wrote it.
  std::string preferences() {
    std::ifstream in(home.data_folder() / "preferences.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  tavrin_testing::CoreHome& home;
  bool dark = false;
  InterfaceHarness h;
  std::shared_ptr<app::PostGate> gate = app::PostGate::open(*h.app);
  std::shared_ptr<tavrin_core::app::Core> core;
  fw::Entity<state::AppState> state;
  fw::Subscription requests;
  std::vector<state::WindowRequest> window_requests;
  fw::Entity<features::main_window::MainWindow> main;
  // The newest onboarding view the window made.
  fw::Entity<OnboardingView> onboarding;
  fw::Window* w = nullptr;
};

}  // namespace onboarding_fixture
}  // namespace tavrin::testing
