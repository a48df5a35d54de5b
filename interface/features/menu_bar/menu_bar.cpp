/*
 * Connects the tray menu with the application state in both directions. install builds the menu
 * from the state's snapshot, shows it in the tray and rebuilds it when the state notifies;
 * commands chosen in the tray come back over a channel, are drained through the post gate and end
 * in perform. The hooks and the gate sit in one app-global, which install sets before it asks for
 * the gate.
 */
#include "interface/features/menu_bar/menu_bar.h"

#include "core/app/core.h"
#include "core/support/log.h"
#include "interface/app/windows.h"
#include "interface/features/menu_bar/app_menu.h"
#include "interface/features/menu_bar/menu.h"
#include "interface/features/menu_bar/update.h"
#include "interface/framework/application.h"
#include "interface/platform/tray/linux/tray.h"

namespace tavrin::features::menu_bar {

namespace {

using command::MenuBarCommand;
using menu::MenuBarMenu;
using state::AppState;

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::features::menu_bar"); }

// Kept as an app-global by install.
struct Services {
  Hooks hooks;
  std::shared_ptr<app::PostGate> gate;
};

// The result holds no empty function, so callers use the hooks without testing them first.
Hooks with_defaults(Hooks hooks) {
  if (!hooks.show_main_window) hooks.show_main_window = windows::show_main_window;
  if (!hooks.main_window)
    hooks.main_window = [](framework::App& app) -> framework::Window* {
      auto handle = windows::main_window(app);
      return handle ? handle->get() : nullptr;
    };
  if (!hooks.open_url)
    hooks.open_url = [](const std::string& url) {
      if (!framework::platform::open_url(url)) log().error("could not open {}", url);
    };
  if (!hooks.quit) hooks.quit = [] { framework::Application::quit(); };
  return hooks;
}

// The reference points into the app-global, so it is good only while that global stays in place.
Services& services(framework::App& app) {
  // Without install (a view shown on its own) the defaults serve.
  if (!app.has_global<Services>()) app.set_global(Services{with_defaults({}), app::PostGate::open(app)});
  return app.global<Services>();
}

}  // namespace

// These are defaulted here because the header only declares Tray, and destroying or moving its
// unique_ptr needs the full type.
MenuBar::MenuBar() = default;
MenuBar::MenuBar(MenuBar&&) noexcept = default;
MenuBar& MenuBar::operator=(MenuBar&&) noexcept = default;
// Members go in reverse order, so observer_ goes before the tray whose raw pointer its callback
// holds.
MenuBar::~MenuBar() = default;

const Hooks& hooks(framework::App& app) { return services(app).hooks; }
const std::shared_ptr<app::PostGate>& post_gate(framework::App& app) { return services(app).gate; }

MenuBar install(framework::App& app, const framework::Entity<AppState>& state,
                std::shared_ptr<app::PostGate> gate, Hooks hooks) {
  // This has to come before post_gate(app) below: with no global set, services would open a gate
  // of its own and the given one would not be used.
  app.set_global(Services{with_defaults(std::move(hooks)), std::move(gate)});
  app_menu::install(state, app);
  auto [commands, received] = tavrin_core::support::channel<MenuBarCommand>();
  // Shared with the observer's callback, which needs the menu sent last to outlive a single call.
  auto last = std::make_shared<MenuBarMenu>(MenuBarMenu::create(state.read(app).snapshot));
  MenuBar bar;
  bar.tray_ =
      platform::tray::linux::Tray::create(std::move(commands), state.read(app).platform->has_light_taskbar());
  // Without a tray there is nothing to keep current, so the observer is left out; the command loop
  // below starts either way.
  if (bar.tray_) {
    bar.tray_->show(*last);
    // Every notification rebuilds the menu; only a changed one is sent.
    bar.observer_ =
        app.observe(state, [weak = state.downgrade(), last, tray = bar.tray_.get()](framework::App& app) {
          // The weak handle keeps the callback from holding the very state it observes alive.
          auto state = weak.upgrade();
          if (!state) return;
          auto menu = MenuBarMenu::create(state.read(app).snapshot);
          if (menu == *last) return;
          // Send first, then store: the move into last leaves menu without its entries.
          tray->show(menu);
          *last = std::move(menu);
        });
  }
  bar.commands_ = app::ChannelDrain<MenuBarCommand>::start(
      post_gate(app), std::move(received), [weak = state.downgrade(), app = &app](MenuBarCommand&& command) {
        auto state = weak.upgrade();
        if (!state) return false;
        perform(command, state, *app);
        return true;
      });
  return bar;
}

void open_settings(const framework::Entity<AppState>& state, framework::App& app) {
  hooks(app).show_main_window(app);
  state.update(app, [](AppState& s, framework::Context<AppState>& cx) {
    s.settings_open = true;
    cx.notify();
  });
}

void perform(MenuBarCommand command, const framework::Entity<AppState>& state, framework::App& app) {
  const auto core = state.read(app).core;
  switch (command) {
    case MenuBarCommand::TogglePause: return core->toggle_session_pause();
    case MenuBarCommand::StopSession: {
      // The menu may be older than the session's end: stopping never starts one.
      const auto now = core->app_state();
      // Asks the core as it is now, not the snapshot the menu was built from. A recording outside
      // a session, or a session in another phase, is left alone, because the toggle could do
      // something other than stop.
      if (now.is_session && now.recording_phase.kind == tavrin_core::state::RecordingPhase::Recording)
        core->toggle_dictation_session();
      return;
    }
    case MenuBarCommand::SessionSettings: return core->show_dictation_session_settings();
    case MenuBarCommand::CopyLatestTranscription:
      if (auto copied = core->copy_latest_transcription(); !copied)
        log().error("could not copy the latest transcription: {}", copied.error().message());
      return;
    case MenuBarCommand::OpenMainWindow: return core->open_main_window();
    case MenuBarCommand::OpenSettings: return open_settings(state, app);
    case MenuBarCommand::CheckForUpdates: return update::check(state.read(app), app);
    case MenuBarCommand::InstallUpdate: return core->install_update();
    case MenuBarCommand::ManageAccount: return hooks(app).open_url(kAccountPage);
    case MenuBarCommand::Quit: return hooks(app).quit();
  }
}

}  // namespace tavrin::features::menu_bar
