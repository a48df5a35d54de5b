#pragma once
// The Shortcuts tab: the seven global shortcuts as three tiles and two groups
// of rows, each one a recorder, and "Reset to defaults". While an item
// records, the core consumes no global shortcuts and an application-wide
// keystroke interceptor hands the pressed keys to the page.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/shortcut.h"
#include "interface/framework/app.h"
#include "interface/framework/element.h"

namespace tavrin_core::app {
class SettingsCommands;
}
namespace tavrin::state {
class AppState;
}

namespace tavrin::features::settings::shortcuts {

using tavrin_core::shortcut::HotkeyShortcut;
using tavrin_core::shortcut::ShortcutKind;

// The modifiers held while recording, for the live preview.
struct HeldModifiers {
  bool control = false, alt = false, shift = false, platform = false;
  bool operator==(const HeldModifiers&) const = default;
};

struct ListeningState {
  // Dropping it removes the interceptor.
  framework::Subscription interception;
  ShortcutKind kind = ShortcutKind::Dictation;
  HeldModifiers held;
  // While "Already in use" shows; `notice` is the refusal it shows for.
  bool conflict = false;
  std::uint64_t notice = 0;
};

// Ends the core's recording mode when the page goes, however it goes.
class RecordingModeRelease {
 public:
  RecordingModeRelease() = default;
  explicit RecordingModeRelease(std::shared_ptr<tavrin_core::app::SettingsCommands> settings)
      : settings_(std::move(settings)) {}
  RecordingModeRelease(RecordingModeRelease&& o) noexcept : settings_(std::move(o.settings_)) {
    o.settings_.reset();
  }
  RecordingModeRelease& operator=(RecordingModeRelease&& o) noexcept;
  ~RecordingModeRelease();

 private:
  std::shared_ptr<tavrin_core::app::SettingsCommands> settings_;
};

class ShortcutsPage {
 public:
  // How long "Already in use" shows.
  static constexpr std::chrono::milliseconds kConflictNotice{1400};

  static framework::Entity<ShortcutsPage> create(const framework::Entity<state::AppState>& app_state,
                                                 framework::App& app);

  // Starts recording for a kind, moves the recording to another kind, or
  // stops it (nothing).
  void set_listening(std::optional<ShortcutKind> kind, framework::Context<ShortcutsPage>& cx);
  // A key pressed while recording; true when the page took it (Escape, or a
  // usable shortcut), false when it passes on to the application.
  bool keystroke(const framework::Keystroke& keystroke, framework::Context<ShortcutsPage>& cx);
  // The held modifiers changed while recording.
  void modifiers_changed(const framework::Modifiers& modifiers, framework::Context<ShortcutsPage>& cx);
  // Offers a captured shortcut for the kind being recorded.
  void record(const HotkeyShortcut& shortcut, framework::Context<ShortcutsPage>& cx);
  void reset_to_defaults(framework::Context<ShortcutsPage>& cx);

  framework::AnyElement render(framework::Window& window, framework::Context<ShortcutsPage>& cx);

  framework::Entity<state::AppState> app_state;
  std::optional<ListeningState> listening;

 private:
  framework::Subscription intercept_keystrokes(framework::Context<ShortcutsPage>& cx);
  tavrin_core::app::SettingsCommands& settings_commands(framework::App& app) const;

  framework::Subscription observed_;
  std::uint64_t notices_ = 0;
  std::vector<framework::Task<>> notice_timers_;
  RecordingModeRelease release_;
};

}  // namespace tavrin::features::settings::shortcuts
