#pragma once
// The content of the session settings window: the running session's state,
// its name, its microphone and the "Press Return after each transcription"
// switch. Every change goes straight to the core; Enter or Escape closes
// the window.

#include <string>
#include <vector>

#include "core/state.h"
#include "interface/app/state.h"
#include "interface/framework/window.h"
#include "interface/ui/menu_list.h"
#include "interface/ui/text_input.h"

namespace tavrin::features::sessions::settings_window {

// "Session", "Listening" or "Processing", "Speaking", "Paused", "Paused with transcription".
std::string status_line(const tavrin_core::state::AppStateSnapshot& snapshot);

class SessionSettingsView {
 public:
  static framework::Entity<SessionSettingsView> create(const framework::Entity<state::AppState>& app_state,
                                                       framework::Window& window, framework::App& app);
  // One entry per microphone; choosing one sends it to the core.
  static std::vector<ui::menu::MenuEntry> microphone_entries(
      const framework::Entity<state::AppState>& app_state, framework::App& app);
  framework::AnyElement render(framework::Window& window, framework::Context<SessionSettingsView>& cx);

  std::vector<framework::Subscription> observers;
  framework::FocusHandle focus_handle;
  framework::Entity<state::AppState> app_state;
  framework::Entity<ui::text_input::TextInput> name_input;
  framework::WindowHandle window_handle;
};

}  // namespace tavrin::features::sessions::settings_window
