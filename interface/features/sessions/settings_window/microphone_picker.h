#pragma once
// The session settings window's microphone picker: a button naming the
// current microphone that opens the microphone menu below itself.

#include <optional>
#include <string>
#include <vector>

#include "core/models.h"
#include "interface/framework/element.h"
#include "interface/ui/menu_list.h"

namespace tavrin::features::sessions::settings_window::microphone_picker {

// The selected microphone by its id, else the first default one, else the
// first; "System Default" with none.
std::string current_microphone_name(const std::vector<tavrin_core::models::AudioDevice>& microphones,
                                    const std::optional<std::string>& selected_id);

struct MicrophonePicker {
  std::vector<ui::menu::MenuEntry> entries;
  std::string label;
  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

}  // namespace tavrin::features::sessions::settings_window::microphone_picker
