#pragma once
// The process entry and start-up: the single-instance claim, the framework
// application, the theme, fonts and key bindings, the core, AppState, the
// window manager and the task that serves later launches; the Quit action
// and the quit hook that shuts the core down.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

#include "core/error.h"
#include "core/shortcut.h"
#include "interface/app/state.h"
#include "interface/framework/app.h"
#include "interface/framework/keymap.h"
#include "interface/platform/instance.h"

namespace tavrin_core::app {
struct Opened;
}

namespace tavrin::app {

TAVRIN_ACTION(Quit, "tavrin::Quit");

// Binds "ctrl-q" to Quit without a key context and installs the Quit handler.
void bind_keys(framework::App& app);
// Gives the main window the views other features make (settings, onboarding).
void install_main_window_views(framework::App& app);
// Quits as soon as the run loop turns.
void quit_after_launch(framework::App& app);

// What start-up is made of; the defaults are the running system's.
struct StartupParts {
  std::function<std::expected<tavrin_core::app::Opened, tavrin_core::CommandError>()> open_core;
  // On the interface thread once start-up has run (tests, benchmarks).
  std::function<void(framework::App&, const framework::Entity<state::AppState>&)> started;
  // When the process began, for the start-up figures in the log.
  std::chrono::steady_clock::time_point process_start = std::chrono::steady_clock::now();
};

// Creates the application and runs its loop until quit; gives the status.
int run(int& argc, char** argv, std::optional<tavrin_core::shortcut::DictationRequest> request,
        platform::instance::FirstInstance instance, StartupParts parts = {});

// The program: claim, then run as the first instance. Always 0.
int main(int argc, char** argv);

}  // namespace tavrin::app
