#include "interface/features/menu_bar/app_menu.h"

#include "core/app/updates.h"
#include "interface/features/menu_bar/menu_bar.h"
#include "interface/framework/window.h"

namespace tavrin::features::menu_bar::app_menu {

namespace {

// Every window but the main one is a panel (the recording window, toasts,
// the session settings window); panels close through the core.
void close_unless_panel(framework::Window& window, framework::App& app) {
  if (&window != hooks(app).main_window(app)) return;
  app.close_window(window);
}

}  // namespace

void install(const framework::Entity<state::AppState>& state, framework::App& app) {
  auto& actions = app.actions();
  actions.add<OpenSettings>();
  actions.add<CloseWindow>();
  actions.add<InstallUpdate>();
  actions.add<CheckForUpdates>();
  actions.add<About>();
  actions.add<Hide>();
  actions.add<HideOthers>();
  actions.add<ShowAll>();
  actions.add<Minimize>();
  actions.add<Zoom>();
  app.on_action<InstallUpdate>(
      [updates = state.read(app).updates](const InstallUpdate&, framework::App&) { updates->install(); });
  app.on_action<OpenSettings>([weak = state.downgrade()](const OpenSettings&, framework::App& app) {
    if (auto state = weak.upgrade()) open_settings(state, app);
  });
  // Not during the key's dispatch: the window goes once the update ends.
  app.on_action<CloseWindow>([](const CloseWindow&, framework::App& app) {
    app.defer([&app] { update_active_window(app, close_unless_panel); });
  });
  app.bind_keys({framework::KeyBinding("ctrl-,", OpenSettings{}),
                 framework::KeyBinding("ctrl-w", CloseWindow{}),
                 framework::KeyBinding("ctrl-r", InstallUpdate{})});
}

void update_active_window(framework::App& app, const WindowOperation& operation) {
  for (framework::Window* window : app.windows())
    if (window->is_active()) {
      framework::WindowHandle(*window).update([&](framework::Window& w) { operation(w, app); });
      return;
    }
}

}  // namespace tavrin::features::menu_bar::app_menu
