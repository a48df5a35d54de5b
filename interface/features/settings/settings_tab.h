#pragma once
// The tabs of the settings dialog, in sidebar order.

#include <array>
#include <cstdint>
#include <string_view>

#include "interface/ui/icon.h"

namespace tavrin::features::settings {

enum class SettingsTab : std::uint8_t { Sync, Audio, App, Preferences, Shortcuts, Feedback };

inline constexpr std::array<SettingsTab, 6> all_tabs = {SettingsTab::Sync,      SettingsTab::Audio,
                                                        SettingsTab::App,       SettingsTab::Preferences,
                                                        SettingsTab::Shortcuts, SettingsTab::Feedback};

// The sidebar label, which is also the page title ("Audio").
std::string_view label(SettingsTab tab);
ui::icon::IconName icon(SettingsTab tab);

}  // namespace tavrin::features::settings
