#pragma once
// The window manager: the one owner of the windows the application opens
// itself (the main window, the recording window, the toast window and the
// session settings window). It executes AppState's window requests and
// forgets a window when it closes; at most one window of each kind exists.

#include <functional>
#include <optional>
#include <vector>

#include "interface/app/state.h"
#include "interface/app/windows/recording_window.h"
#include "interface/framework/app.h"
#include "interface/framework/entity.h"
#include "interface/framework/window.h"

namespace tavrin::framework {
class Window;
}

namespace tavrin::windows {

using recording_window::RecordingWindow;

// The views the manager builds its windows on.
struct Views {
  // Opens the main window; nothing when it could not open. Left empty, the
  // build has no main window and asking for one is only logged.
  std::function<std::optional<framework::WindowHandle>(framework::App&,
                                                       const framework::Entity<state::AppState>&)>
      open_main_window;
  std::function<void(framework::App&, const framework::WindowHandle&,
                     const tavrin_core::events::MainWindowTarget&)>
      navigate_main_window;
  recording_window::ViewFactory recording_view;
};
// The application's own views.
Views production_views();

class Windows {
 public:
  // Creates the manager, opens the main window when asked and installs SharedWindows.
  static framework::Entity<Windows> start(framework::App& app,
                                          const framework::Entity<state::AppState>& state, bool open_main,
                                          Views views = production_views());

  void handle(const state::WindowRequest& request, framework::Context<Windows>& cx);
  void show_main_window(framework::Context<Windows>& cx);
  void open_recording_window(const tavrin_core::events::PanelLayout& layout, bool takes_focus,
                             framework::Context<Windows>& cx);
  void window_closed(framework::WindowId id, framework::Context<Windows>& cx);
  // A recording, toast or session settings window: closed through the core, never by "ctrl-w".
  bool is_panel_window(framework::WindowId id) const;

  std::optional<RecordingWindow> recording;
  std::vector<framework::Subscription> listeners;
  framework::Entity<state::AppState> app_state;
  std::optional<framework::WindowHandle> main;
  std::optional<framework::WindowHandle> toast;
  std::optional<framework::WindowHandle> session_settings;
  Views views;

 private:
  void open_main(framework::App& app);
  void follow_display(framework::Context<Windows>& cx);
};

// The manager, once start-up has reached it.
struct SharedWindows {
  framework::Entity<Windows> windows;
};

// Brings the main window forward or opens it; nothing before the manager exists.
void show_main_window(framework::App& app);
// The main window held by the manager.
std::optional<framework::WindowHandle> main_window(framework::App& app);
// Whether the window is one of the manager's panel windows.
bool is_panel_window(framework::App& app, framework::WindowId id);

}  // namespace tavrin::windows
