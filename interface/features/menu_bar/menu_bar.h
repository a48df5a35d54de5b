#pragma once
// The application's menus: the tray icon with its menu and the
// application-wide actions, wired once at start-up.

#include <functional>
#include <memory>
#include <string>

#include "core/support/channel.h"
#include "interface/app/post_gate.h"
#include "interface/app/state.h"
#include "interface/features/menu_bar/command.h"
#include "interface/framework/app.h"
#include "interface/framework/entity.h"

namespace tavrin::framework {
class Window;
}

namespace tavrin::platform::tray::linux {
class Tray;
}

namespace tavrin::features::menu_bar {

inline constexpr const char* kAccountPage = "https://tavrin.app/account";

// What the menus reach outside themselves; empty ones are the window
// manager's and the desktop's. Tests give their own.
struct Hooks {
  std::function<void(framework::App&)> show_main_window;
  // The main window when one is open.
  std::function<framework::Window*(framework::App&)> main_window;
  std::function<void(const std::string& url)> open_url;
  std::function<void()> quit;
};

// What install made: the tray, the observer that keeps its menu current and
// the loop that runs the menu's commands. Kept for the life of the process.
class MenuBar {
 public:
  MenuBar();
  MenuBar(MenuBar&&) noexcept;
  MenuBar& operator=(MenuBar&&) noexcept;
  ~MenuBar();

 private:
  friend MenuBar install(framework::App&, const framework::Entity<state::AppState>&,
                         std::shared_ptr<app::PostGate>, Hooks);
  std::unique_ptr<platform::tray::linux::Tray> tray_;
  framework::Subscription observer_;
  std::shared_ptr<app::ChannelDrain<command::MenuBarCommand>> commands_;
};

// Installs the application menu's actions and bindings, the tray with its
// first menu, the observer of `state` and the command loop.
MenuBar install(framework::App& app, const framework::Entity<state::AppState>& state,
                std::shared_ptr<app::PostGate> gate, Hooks hooks = {});

// The hooks install was given (filled with the defaults), and the gate that
// brings the core's results back to the interface thread.
const Hooks& hooks(framework::App& app);
const std::shared_ptr<app::PostGate>& post_gate(framework::App& app);

// Shows the main window, then asks it for the settings dialog.
void open_settings(const framework::Entity<state::AppState>& state, framework::App& app);

// Performs one command of the tray menu.
void perform(command::MenuBarCommand command, const framework::Entity<state::AppState>& state,
             framework::App& app);

}  // namespace tavrin::features::menu_bar
