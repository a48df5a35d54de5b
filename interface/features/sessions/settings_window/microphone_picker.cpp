/*
 * Chooses the name shown for the current microphone and draws the button that opens the list of
 * choices. The entries and the label come ready from the caller, and the picker changes no setting
 * itself: the work is done by the handlers inside the entries. While drawn, the button records its
 * bounds in an anchor, which a click hands to the menu to place it below.
 */
#include "interface/features/sessions/settings_window/microphone_picker.h"

#include "interface/theme/theme.h"
#include "interface/ui/button.h"
#include "interface/ui/icon.h"
#include "interface/ui/popover.h"
#include "interface/ui/typography.h"

namespace tavrin::features::sessions::settings_window::microphone_picker {

namespace fw = framework;
using fw::px;

// Tries the chosen device, then the default, then the first. With "USB" and a default "Built-in"
// listed, choosing USB gives "USB", while no choice or an id not in the list gives "Built-in".
std::string current_microphone_name(const std::vector<tavrin_core::models::AudioDevice>& microphones,
                                    const std::optional<std::string>& selected_id) {
  if (selected_id)
    for (const auto& m : microphones)
      if (m.id == *selected_id) return m.name;
  for (const auto& m : microphones)
    if (m.is_default) return m.name;
  if (!microphones.empty()) return microphones.front().name;
  return "System Default";
}

fw::AnyElement MicrophonePicker::render(fw::Window& window, fw::App& app) const {
  const bool dark = theme::ActiveTheme::theme(app).is_dark;
  const fw::Hsla primary = (dark ? fw::white() : fw::black()).opacity(0.85f);
  const fw::Hsla secondary = dark ? fw::white().opacity(0.55f) : fw::black().opacity(0.5f);
  // Looked up by key in the window because the picker is a fresh object in each render.
  auto anchor = ui::popover::AnchorBounds::keyed("session-microphone", window);
  // A minimum width of zero lets a long name shrink and be cut off instead of pushing the arrows
  // out of the button.
  auto label_block = ui::Typography::typeface(fw::div(), ui::Face::Inter, 12, 500)
                         .min_w(px(0))
                         .overflow_hidden()
                         .truncate()
                         .text_color(primary)
                         .child(fw::text(label));
  auto button =
      ui::button("session-microphone", label, true, window, app)
          .relative_pos()
          .w_full()
          .flex()
          .flex_row()
          .items_center()
          .gap(px(8))
          .p_y(px(8))
          .p_x(px(10))
          .rounded(px(8))
          .bg(dark ? fw::rgb(0x1E1E1E) : fw::white())
          .child(fw::div().absolute().inset(px(0)).child(anchor.tracker()))
          .child(ui::icon::Icon{11, secondary, ui::icon::IconName::Mic}.render())
          .child(std::move(label_block))
          .child(fw::div().flex_grow(1).flex_basis(px(0)).min_w(px(8)))
          .child(ui::icon::Icon{10, secondary, ui::icon::IconName::ChevronsUpDown}.render())
          .child(fw::div()
                     .absolute()
                     .inset(px(0))
                     .rounded(fw::rems(0.5f))
                     .border(window.rem_size() * 0.0625f)
                     .border_color(primary.opacity(primary.a * 0.12f)))
          .on_click(
              [entries = entries, cell = anchor.bounds](const fw::ClickEvent&, fw::Window& w, fw::App& a) {
                // The entries were copied into the handler, since the picker is gone by the time
                // of a click.
                ui::menu_list::open(entries, ui::menu::AnchorElement{cell, ui::menu::Side::Below}, w, a);
              });
  return ui::with_focus_ring(std::move(button), "session-microphone", window, app);
}

}  // namespace tavrin::features::sessions::settings_window::microphone_picker
