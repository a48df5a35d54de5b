#pragma once
// The main window: its options, and its root view, which shows the
// onboarding or the main content, the settings dialog over them as a
// modal, and the window-wide chrome.

#include <optional>
#include <variant>
#include <vector>

#include "core/events.h"
#include "interface/app/state.h"
#include "interface/features/main_window/focus_keeper.h"
#include "interface/features/main_window/hosted_view.h"
#include "interface/features/main_window/main_content.h"
#include "interface/framework/window.h"

namespace tavrin::features::main_window {

TAVRIN_ACTION(FocusNext, "main_window_root::FocusNext");
TAVRIN_ACTION(FocusPrevious, "main_window_root::FocusPrevious");

// "tab" and "shift-tab" without a key context.
void bind_window_keys(framework::App& app);

// The options the window opens with: 1250 x 820 (900 x 700 while
// onboarding) centred on `display` and no larger than its work area, at
// least 700 x 550, drawing its own
// decorations unless the desktop is Omarchy.
framework::WindowOptions window_options(bool onboarding, bool omarchy,
                                        const std::optional<framework::PlatformDisplay>& display);

// Opens the main window; logs and gives nothing when it cannot.
std::optional<framework::WindowHandle> open(framework::App& app,
                                            const framework::Entity<state::AppState>& state);
// Runs MainWindow::navigate in that window; nothing when it has gone.
void navigate(framework::App& app, const framework::WindowHandle& window,
              const tavrin_core::events::MainWindowTarget& destination);

class MainWindow {
 public:
  static framework::Entity<MainWindow> create(bool onboarding,
                                              const framework::Entity<state::AppState>& state,
                                              framework::Window& window, framework::App& app);

  void sync_settings(framework::Window& window, framework::Context<MainWindow>& cx);
  void navigate(const tavrin_core::events::MainWindowTarget& destination, framework::Window& window,
                framework::Context<MainWindow>& cx);
  framework::AnyElement render(framework::Window& window, framework::Context<MainWindow>& cx);

  // What the window shows, for the window manager and tests.
  const framework::Entity<MainContentView>* main_content() const {
    return std::get_if<framework::Entity<MainContentView>>(&content_);
  }
  bool showing_onboarding() const { return std::holds_alternative<HostedView>(content_); }
  bool settings_shown() const { return settings_.has_value(); }
  bool settings_closing() const { return settings_closing_; }
  const framework::FocusHandle& modal_focus() const { return modal_focus_; }

  explicit MainWindow(framework::Entity<state::AppState> state) : app_state_(std::move(state)) {}

 private:
  using Content = std::variant<HostedView, framework::Entity<MainContentView>>;
  static Content make_content(bool onboarding, const framework::Entity<state::AppState>& state,
                              framework::Window& window, framework::App& app);
  static bool wants_onboarding(bool onboarding, framework::App& app);

  Content content_;
  std::vector<framework::Subscription> listeners_;
  framework::FocusHandle modal_focus_;
  framework::FocusHandle root_focus_;
  framework::Entity<state::AppState> app_state_;
  std::optional<HostedView> settings_;
  bool settings_closing_ = false;
  FocusKeeper focus_keeper_;
};

}  // namespace tavrin::features::main_window
