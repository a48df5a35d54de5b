// Settings, shortcut and sidebar commands; they run on the interface thread.

#include "core/app/commands/settings.h"

#include <cmath>

#include "core/app/core.h"
#include "core/hotkeys.h"
#include "core/support/log.h"

namespace tavrin_core::app {

namespace {

spdlog::logger& log() { return support::log::logger("tavrin_core::commands"); }

}  // namespace

// The temporary guard lives until the end of the return statement, so the copy is complete before
// the lock is released.
settings::Preferences SettingsCommands::preferences() { return lock(store_)->preferences(); }

settings::Settings SettingsCommands::get_settings() { return preferences().settings; }

// Takes the settings before and after the change within one hold of the lock, so no other writer
// can slip in between and blur the comparison. A failed write returns its error and emits nothing.
std::expected<settings::Preferences, CommandError> SettingsCommands::update_preferences(
    const std::function<void(settings::Preferences&)>& change) {
  // Declared outside the locked block so that the event can be sent after the lock is gone.
  settings::Preferences after;
  bool changed = false;
  {
    auto store = lock(store_);
    settings::Settings before = store->preferences().settings;
    if (auto written = store->update(change); !written)
      return std::unexpected(CommandError::from(written.error()));
    after = store->preferences();
    // Only the settings part is compared. A change to the sidebar width alone alters the
    // preferences but not the settings, so no event follows.
    changed = !(after.settings == before);
  }
  // Emitted with the lock released, so a listener that reads the preferences back finds it free.
  if (changed) core_.emit(events::SettingsChanged{after.settings});
  return after;
}

// The same path as update_preferences, narrowed to the settings for callers that need nothing
// else.
std::expected<settings::Settings, CommandError> SettingsCommands::change_settings(
    const std::function<void(settings::Preferences&)>& change) {
  auto changed = update_preferences(change);
  if (!changed) return std::unexpected(changed.error());
  return std::move(changed->settings);
}

std::expected<settings::Settings, CommandError> SettingsCommands::update_settings(
    settings::SettingsPatch patch) {
  // The patch is moved out of the captured variable, so the closure is good for a single run.
  return change_settings([&patch](settings::Preferences& p) { p.settings.apply(std::move(patch)); });
}

std::expected<settings::Settings, CommandError> SettingsCommands::set_shortcut(
    shortcut::ShortcutKind kind, shortcut::HotkeyShortcut binding) {
  auto changed = change_settings([&](settings::Preferences& p) {
    // Checked under the lock against the bindings being changed, so the answer cannot go stale
    // before the write. A refused binding leaves `p` as it is and the call still succeeds; callers
    // must compare the returned settings to notice it.
    if (p.settings.shortcuts.can_set(binding, kind)) p.settings.shortcuts.get(kind) = std::move(binding);
  });
  // Refreshed only after a successful write, as a failed one reports an error to the caller
  // instead.
  if (changed) hotkeys::refresh_consumed_shortcuts(core_.shared_from_this());
  return changed;
}

// Answers for this moment only. set_shortcut checks again under the lock, so a binding accepted
// here can still be refused there.
bool SettingsCommands::can_set_shortcut(shortcut::ShortcutKind kind,
                                        const shortcut::HotkeyShortcut& binding) {
  return get_settings().shortcuts.can_set(binding, kind);
}

// The flag goes into the snapshot before the refresh, and the refresh runs both when recording a
// shortcut starts and when it ends.
void SettingsCommands::set_recording_shortcut(bool recording) {
  core_.update_state([recording](state::AppStateSnapshot& s) { s.is_recording_shortcut = recording; });
  hotkeys::refresh_consumed_shortcuts(core_.shared_from_this());
}

std::expected<settings::Settings, CommandError> SettingsCommands::reset_shortcuts_to_defaults() {
  // Replaces the whole set at once, so no binding is checked against the old ones.
  auto changed = change_settings(
      [](settings::Preferences& p) { p.settings.shortcuts = shortcut::Shortcuts::defaults(); });
  if (changed) hotkeys::refresh_consumed_shortcuts(core_.shared_from_this());
  return changed;
}

SidebarLayout SettingsCommands::get_main_sidebar_layout() {
  // Both values come from one copy, so the width and the collapsed state belong together.
  settings::Preferences p = preferences();
  return {p.mainSidebarWidth, p.isMainSidebarCollapsed};
}

void SettingsCommands::set_main_sidebar_layout(double width, bool is_collapsed) {
  // Goes to the store directly: both fields lie outside the settings, so there is no
  // SettingsChanged to send. The method returns nothing, so a failed write is only logged.
  auto written = lock(store_)->update([&](settings::Preferences& p) {
    // isfinite is false for NaN and for both infinities; a finite width is stored as given.
    p.mainSidebarWidth = std::isfinite(width) ? width : settings::default_main_sidebar_width;
    p.isMainSidebarCollapsed = is_collapsed;
  });
  if (!written)
    log().error("could not save the sidebar layout: {}", CommandError::from(written.error()).message());
}

void SettingsCommands::handle_dictation_request(shortcut::DictationRequest request) {
  // The request goes through the hotkeys module's own target for the Core, the same handler that
  // module offers for requests.
  auto target = hotkeys::core_target(core_.shared_from_this());
  hotkeys::handle_request(*target, request);
}

std::expected<settings::Preferences, CommandError> Core::update_preferences(
    const std::function<void(settings::Preferences&)>& change) {
  return settings_.update_preferences(change);
}
std::expected<settings::Settings, CommandError> Core::update_settings(settings::SettingsPatch patch) {
  return settings_.update_settings(std::move(patch));
}
std::expected<settings::Settings, CommandError> Core::set_shortcut(shortcut::ShortcutKind kind,
                                                                   shortcut::HotkeyShortcut binding) {
  return settings_.set_shortcut(kind, std::move(binding));
}
bool Core::can_set_shortcut(shortcut::ShortcutKind kind, const shortcut::HotkeyShortcut& binding) {
  return settings_.can_set_shortcut(kind, binding);
}
void Core::set_recording_shortcut(bool recording) { settings_.set_recording_shortcut(recording); }
std::expected<settings::Settings, CommandError> Core::reset_shortcuts_to_defaults() {
  return settings_.reset_shortcuts_to_defaults();
}
Core::SidebarLayout Core::get_main_sidebar_layout() { return settings_.get_main_sidebar_layout(); }
void Core::set_main_sidebar_layout(double width, bool is_collapsed) {
  settings_.set_main_sidebar_layout(width, is_collapsed);
}
void Core::handle_dictation_request(shortcut::DictationRequest request) {
  settings_.handle_dictation_request(std::move(request));
}

}  // namespace tavrin_core::app
