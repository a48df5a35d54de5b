#include "interface/app/windows.h"

#include "core/support/log.h"

namespace tavrin::windows {

namespace {

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::windows"); }

}  // namespace

framework::Window* main_window(framework::App&) { return nullptr; }

void show_main_window(framework::App&) { log().info("there is no main window yet; the request is dropped"); }

Windows Windows::start(framework::App& app, const framework::Entity<state::AppState>& state, bool open_main) {
  Windows windows;
  windows.requests_ =
      app.subscribe<state::WindowRequest>(state, [](framework::App& app, const state::WindowRequest& r) {
        if (std::holds_alternative<state::window_request::ShowMainWindow>(r)) return show_main_window(app);
        log().info("there is no window for {} yet; the request is dropped", state::name(r));
      });
  if (open_main) show_main_window(app);
  return windows;
}

}  // namespace tavrin::windows
