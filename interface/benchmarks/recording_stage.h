// The recording window on a real core for the recording benchmarks: the
// snapshot changed as a benchmark wants, one headless window at a size and
// scale, placed as the window manager places it over a screen that is the
// window itself, and frames at 60 Hz of the injected clock.
#pragma once

#include <QImage>
#include <QPainter>
#include <chrono>
#include <functional>
#include <memory>

#include "interface/app/post_gate.h"
#include "interface/app/state.h"
#include "interface/features/recording/recording_window_view.h"
#include "interface/framework/scene_raster.h"
#include "interface/ui/menu_list.h"
#include "interface/ui/text_input.h"
#include "testing/core_home.h"
#include "testing/interface_harness.h"
#include "testing/threads.h"

namespace tavrin::bench {

struct RecordingStage {
  using Snapshot = features::recording::Snapshot;
  using View = features::recording::RecordingWindowView;

  RecordingStage(const std::function<void(Snapshot&)>& change, framework::Size size, float scale,
                 bool transparent) {
    using namespace framework;
    h.app->set_global(theme::Theme::for_appearance(true));
    ui::text_input::bind_keys(*h.app);
    ui::menu_list::bind_keys(*h.app);
    auto opened = home.open();
    core = opened->core;
    state = state::AppState::create(*h.app, core, std::move(opened->events), gate);
    core->update_state([&](Snapshot& s) { change(s); });
    const Snapshot want = core->app_state();
    tavrin_testing::eventually([&] {
      h.app->run_until_idle();
      return state.read(*h.app).snapshot == want && !state.read(*h.app).loading();
    });
    WindowOptions o;
    o.bounds = {{0, 0}, size};
    o.headless = true;
    o.scale_factor = scale;
    o.transparent = transparent;
    w = &h.app->open_window(o, [this](Window& win, App& a) -> AnyElement {
      if (!view) view = View::create(state, win, a);
      return framework::view(view);
    });
    w->draw();
    const features::recording::Rect screen{0, 0, size.width, size.height};
    view.update(*h.app, [&](View& v, Context<View>& cx) {
      v.place({screen, true, screen, screen, std::nullopt, true}, cx);
    });
    // Transitions and springs at rest, bounds measured.
    for (int i = 0; i < 60; ++i) frame(false);
  }
  ~RecordingStage() {
    h.app->close_window(*w);
    view = {};
    tavrin_testing::eventually([&] {
      h.app->run_until_idle();
      return !state.read(*h.app).loading();
    });
    gate->close();
  }
  // Build, layout and paint into the scene; with `raster` also what changed
  // since the last frame painted into one device-pixel image kept from
  // frame to frame, as a transparent layer surface paints its buffer.
  void frame(bool raster) {
    h.app->advance_clock(std::chrono::microseconds(16667));
    h.app->run_until_idle();
    w->draw();
    auto changed = w->take_damage();
    if (!raster) return;
    const float scale = w->scale_factor();
    const QSize device(int(w->viewport_size().width * scale), int(w->viewport_size().height * scale));
    if (backing.size() != device) {
      backing = QImage(device, QImage::Format_ARGB32_Premultiplied);
      changed = framework::DeviceRect{0, 0, device.width(), device.height()};
    }
    if (changed) framework::paint_area(w->scene(), backing, *changed, scale, true);
  }

  QImage backing;
  testing::InterfaceHarness h;
  tavrin_testing::CoreHome home;
  std::shared_ptr<tavrin_core::app::Core> core;
  std::shared_ptr<app::PostGate> gate = app::PostGate::open(*h.app);
  framework::Entity<state::AppState> state;
  framework::Window* w = nullptr;
  framework::Entity<View> view;
};

}  // namespace tavrin::bench
