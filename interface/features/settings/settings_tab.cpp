/*
 * Gives each settings tab its label and icon through switches without a default, so a compiler
 * that checks enum switches will name both when a tab is added.
 */
#include "interface/features/settings/settings_tab.h"

namespace tavrin::features::settings {

std::string_view label(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::Sync: return "Sync";
    case SettingsTab::Audio: return "Audio";
    case SettingsTab::App: return "App";
    case SettingsTab::Preferences: return "Preferences";
    case SettingsTab::Shortcuts: return "Shortcuts";
    case SettingsTab::Feedback: return "Feedback";
  }
  // Reached only by a value outside the enum, such as a number above 5 cast to it.
  return "";
}

ui::icon::IconName icon(SettingsTab tab) {
  using ui::icon::IconName;
  switch (tab) {
    case SettingsTab::Sync: return IconName::RefreshCw;
    case SettingsTab::Audio: return IconName::AudioWaveform;
    case SettingsTab::App: return IconName::Settings;
    case SettingsTab::Preferences: return IconName::SlidersHorizontal;
    case SettingsTab::Shortcuts: return IconName::Command;
    case SettingsTab::Feedback: return IconName::MessageCircle;
  }
  // The same fallback, with the App tab's icon.
  return IconName::Settings;
}

}  // namespace tavrin::features::settings
