#pragma once
// The application-wide actions and their bindings, made without a key
// context so they apply in every window: "ctrl-," opens the settings,
// "ctrl-w" closes the active window (never a panel: those close through the
// core), "ctrl-r" installs a downloaded update. The other actions exist by
// name and do nothing here.

#include <functional>

#include "interface/app/state.h"
#include "interface/framework/app.h"
#include "interface/framework/keymap.h"

namespace tavrin::framework {
class Window;
}

namespace tavrin::features::menu_bar::app_menu {

TAVRIN_ACTION(OpenSettings, "app_menu::OpenSettings");
TAVRIN_ACTION(CloseWindow, "app_menu::CloseWindow");
TAVRIN_ACTION(InstallUpdate, "app_menu::InstallUpdate");
TAVRIN_ACTION(CheckForUpdates, "app_menu::CheckForUpdates");
TAVRIN_ACTION(About, "app_menu::About");
TAVRIN_ACTION(Hide, "app_menu::Hide");
TAVRIN_ACTION(HideOthers, "app_menu::HideOthers");
TAVRIN_ACTION(ShowAll, "app_menu::ShowAll");
TAVRIN_ACTION(Minimize, "app_menu::Minimize");
TAVRIN_ACTION(Zoom, "app_menu::Zoom");

// Registers the actions, their handlers and the three bindings.
void install(const framework::Entity<state::AppState>& state, framework::App& app);

using WindowOperation = std::function<void(framework::Window&, framework::App&)>;
// Applies `operation` to the application's active window; nothing without
// one.
void update_active_window(framework::App& app, const WindowOperation& operation);

}  // namespace tavrin::features::menu_bar::app_menu
