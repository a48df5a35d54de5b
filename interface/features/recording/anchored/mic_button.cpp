/*
 * Builds the microphone button for one frame together with the menu it opens. Rendering works out
 * the name from the device list and the selected id and prepares the menu entries up front, so a
 * click only has to open them. Choosing an entry saves its device id through the settings commands
 * and changes nothing in the button itself; a new name shows once a render is given the new
 * selection.
 */
#include "interface/features/recording/anchored/mic_button.h"

#include "core/app/commands/settings.h"
#include "core/support/log.h"
#include "interface/features/recording/gradient_ring.h"
#include "interface/ui/button.h"
#include "interface/ui/help.h"
#include "interface/ui/icon.h"
#include "interface/ui/units.h"

namespace tavrin::features::recording::anchored::mic_button {

using namespace framework;
using tavrin_core::models::AudioDevice;
using ui::rpx;

namespace {
spdlog::logger& log() {
  return tavrin_core::support::log::logger("tavrin::features::recording::anchored::mic_button");
}
}  // namespace

std::string current_microphone_name(const std::vector<AudioDevice>& microphones,
                                    const std::optional<std::string>& selected) {
  // A selected id that matches no listed device falls through to the default, so a device missing
  // from the list does not leave the button without a name.
  if (selected)
    for (const auto& d : microphones)
      if (d.id == *selected) return d.name;
  for (const auto& d : microphones)
    if (d.is_default) return d.name;
  if (!microphones.empty()) return microphones.front().name;
  return "System Default";
}

std::vector<ui::menu::MenuEntry> menu_entries(const std::vector<AudioDevice>& microphones,
                                              const std::optional<std::string>& selected,
                                              std::shared_ptr<tavrin_core::app::SettingsCommands> settings) {
  std::vector<ui::menu::MenuEntry> entries;
  for (const auto& d : microphones) {
    // The handler runs after this loop has ended, so it holds its own copy of the id and a share
    // of the settings commands instead of referring to `d`.
    auto entry = ui::menu::MenuEntry::item(d.name, [id = d.id, settings](Window&, App&) {
      tavrin_core::settings::SettingsPatch patch;
      patch.selectedMicrophoneId = std::optional<std::string>(id);
      if (auto saved = settings->update_settings(std::move(patch)); !saved)
        log().error("could not select the microphone: {}", saved.error().message());
    });
    // The default flag counts only while nothing is selected, so a choice and the default are not
    // both ticked.
    entry.checked = selected ? d.id == *selected : d.is_default;
    entries.push_back(std::move(entry));
  }
  entries.push_back(ui::menu::MenuEntry::separator());
  auto note = ui::menu::MenuEntry::item("Applies from your next dictation", [](Window&, App&) {});
  note.enabled = false;
  entries.push_back(std::move(note));
  return entries;
}

AnyElement MicrophoneButton::render(Window& window, App& app) const {
  const std::string name = current_microphone_name(microphones, selected_microphone_id);
  auto entries = std::make_shared<std::vector<ui::menu::MenuEntry>>(
      menu_entries(microphones, selected_microphone_id, settings));
  auto button = ui::button("anchored-microphone", "Microphone", true, window, app);
  button.accessibility_ref().value = name;
  // The diameter of 28, the fill, the shadow and the ring colours repeat what paint_microphone in
  // toss_renderer.cpp draws at zero lift; change both together or the two will differ.
  button = ui::Help::help(std::move(button), name)
               .size(rpx(28))
               .flex()
               .items_center()
               .justify_center()
               .rounded(px(9999))
               .bg(Hsla{60.f / 360.f, 1.f / 7.f, 0.041176f, 0.92f})
               .shadow({{black().opacity(0.4f), {0, 5}, 10, 0}})
               .on_click(
                   [entries, bounds = anchor.bounds, side = menu_side](const ClickEvent&, Window& w, App& a) {
                     ui::menu_list::open(*entries, ui::menu::AnchorElement{bounds, side}, w, a);
                   })
               .child(anchor.tracker())
               .child(ui::icon::Icon{11, white().opacity(0.85f), ui::icon::IconName::Mic}.render())
               .child(gradient_ring(white().opacity(0.16f), white().opacity(0.07f), 14));
  return ui::with_focus_ring(std::move(button), "anchored-microphone", window, app);
}

}  // namespace tavrin::features::recording::anchored::mic_button
