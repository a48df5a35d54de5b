// Settings, shortcut and sidebar commands; they run on the interface thread.

#include <cmath>

#include "core/app/core.h"
#include "core/hotkeys.h"
#include "core/support/log.h"

namespace tavrin_core::app {

namespace {

spdlog::logger& log() { return support::log::logger("tavrin_core::commands"); }

}  // namespace

std::expected<settings::Preferences, CommandError> Core::update_preferences(
    const std::function<void(settings::Preferences&)>& change) {
  settings::Preferences after;
  bool changed = false;
  {
    auto store = lock(preferences_store_);
    settings::Settings before = store->preferences().settings;
    if (auto written = store->update(change); !written)
      return std::unexpected(CommandError::from(written.error()));
    after = store->preferences();
    changed = !(after.settings == before);
  }
  if (changed) emit(events::SettingsChanged{after.settings});
  return after;
}

std::expected<settings::Settings, CommandError> Core::change_settings(
    const std::function<void(settings::Preferences&)>& change) {
  auto changed = update_preferences(change);
  if (!changed) return std::unexpected(changed.error());
  return std::move(changed->settings);
}

std::expected<settings::Settings, CommandError> Core::update_settings(settings::SettingsPatch patch) {
  return change_settings([&patch](settings::Preferences& p) { p.settings.apply(std::move(patch)); });
}

std::expected<settings::Settings, CommandError> Core::set_shortcut(shortcut::ShortcutKind kind,
                                                                   shortcut::HotkeyShortcut binding) {
  auto changed = change_settings([&](settings::Preferences& p) {
    if (p.settings.shortcuts.can_set(binding, kind)) p.settings.shortcuts.get(kind) = std::move(binding);
  });
  if (changed) hotkeys::refresh_consumed_shortcuts(shared_from_this());
  return changed;
}

bool Core::can_set_shortcut(shortcut::ShortcutKind kind, const shortcut::HotkeyShortcut& binding) {
  return get_settings().shortcuts.can_set(binding, kind);
}

void Core::set_recording_shortcut(bool recording) {
  update_state([recording](state::AppStateSnapshot& s) { s.is_recording_shortcut = recording; });
  hotkeys::refresh_consumed_shortcuts(shared_from_this());
}

std::expected<settings::Settings, CommandError> Core::reset_shortcuts_to_defaults() {
  auto changed = change_settings(
      [](settings::Preferences& p) { p.settings.shortcuts = shortcut::Shortcuts::defaults(); });
  if (changed) hotkeys::refresh_consumed_shortcuts(shared_from_this());
  return changed;
}

Core::SidebarLayout Core::get_main_sidebar_layout() {
  settings::Preferences p = preferences();
  return {p.mainSidebarWidth, p.isMainSidebarCollapsed};
}

void Core::set_main_sidebar_layout(double width, bool is_collapsed) {
  auto written = lock(preferences_store_)->update([&](settings::Preferences& p) {
    p.mainSidebarWidth = std::isfinite(width) ? width : settings::default_main_sidebar_width;
    p.isMainSidebarCollapsed = is_collapsed;
  });
  if (!written)
    log().error("could not save the sidebar layout: {}", CommandError::from(written.error()).message());
}

void Core::handle_dictation_request(shortcut::DictationRequest request) {
  auto target = hotkeys::core_target(shared_from_this());
  hotkeys::handle_request(*target, request);
}

}  // namespace tavrin_core::app
