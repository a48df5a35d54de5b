#pragma once
// The small round microphone button beside the anchored panel: it names
// the next dictation's microphone and opens a menu to choose another.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/models.h"
#include "interface/framework/element.h"
#include "interface/ui/menu_list.h"
#include "interface/ui/popover.h"

namespace tavrin_core::app {
class SettingsCommands;
}

namespace tavrin::features::recording::anchored::mic_button {

// The selected device's name, else the first default's, else the first
// device's, else "System Default".
std::string current_microphone_name(const std::vector<tavrin_core::models::AudioDevice>& microphones,
                                    const std::optional<std::string>& selected_microphone_id);

std::vector<ui::menu::MenuEntry> menu_entries(
    const std::vector<tavrin_core::models::AudioDevice>& microphones,
    const std::optional<std::string>& selected_microphone_id,
    std::shared_ptr<tavrin_core::app::SettingsCommands> settings);

struct MicrophoneButton {
  std::vector<tavrin_core::models::AudioDevice> microphones;
  std::optional<std::string> selected_microphone_id;
  ui::popover::AnchorBounds anchor;
  std::shared_ptr<tavrin_core::app::SettingsCommands> settings;
  ui::menu::Side menu_side = ui::menu::Side::Above;

  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

}  // namespace tavrin::features::recording::anchored::mic_button
