#pragma once
// The stored preferences behind their lock, and the settings, shortcut and
// sidebar commands; they run on the interface thread.

#include <expected>
#include <functional>

#include "core/app/lock.h"
#include "core/error.h"
#include "core/settings/preferences.h"
#include "core/shortcut.h"

namespace tavrin_core::app {

class Core;

struct SidebarLayout {
  double width = settings::default_main_sidebar_width;
  bool is_collapsed = false;
  bool operator==(const SidebarLayout&) const = default;
};

class SettingsCommands {
 public:
  SettingsCommands(Core& core, settings::PreferencesStore store) : core_(core), store_(std::move(store)) {}
  SettingsCommands(const SettingsCommands&) = delete;
  SettingsCommands& operator=(const SettingsCommands&) = delete;

  // Copies taken under the lock.
  settings::Preferences preferences();
  settings::Settings get_settings();
  // The preferences changed under their lock and written; SettingsChanged
  // when the settings inside them changed.
  std::expected<settings::Preferences, CommandError> update_preferences(
      const std::function<void(settings::Preferences&)>& change);
  std::expected<settings::Settings, CommandError> update_settings(settings::SettingsPatch patch);
  // A binding another kind holds is refused silently: the settings come back
  // unchanged.
  std::expected<settings::Settings, CommandError> set_shortcut(shortcut::ShortcutKind kind,
                                                               shortcut::HotkeyShortcut binding);
  bool can_set_shortcut(shortcut::ShortcutKind kind, const shortcut::HotkeyShortcut& binding);
  // While set, no key event is routed and the desktop consumes no shortcut.
  void set_recording_shortcut(bool recording);
  std::expected<settings::Settings, CommandError> reset_shortcuts_to_defaults();
  SidebarLayout get_main_sidebar_layout();
  // A width that is not finite is stored as the default.
  void set_main_sidebar_layout(double width, bool is_collapsed);
  void handle_dictation_request(shortcut::DictationRequest request);

  // The store itself, for the writers that keep its lock over more than
  // one step.
  Mutex<settings::PreferencesStore>& store() { return store_; }

 private:
  // Runs a settings change under the preferences lock, writes the file and
  // publishes the settings when they changed.
  std::expected<settings::Settings, CommandError> change_settings(
      const std::function<void(settings::Preferences&)>& change);

  Core& core_;
  Mutex<settings::PreferencesStore> store_;
};

}  // namespace tavrin_core::app
