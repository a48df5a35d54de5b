/*
 * Turns one language's data into a clickable row of the picker, with the name at the left and the
 * code and check mark at the right. The button is built inside a component, each time that is
 * rendered.
 */
#include "interface/features/settings/audio/language_row.h"

#include <QString>

#include "interface/theme/theme.h"
#include "interface/ui/button.h"
#include "interface/ui/component.h"
#include "interface/ui/icon.h"
#include "interface/ui/typography.h"

namespace tavrin::features::settings::audio {

namespace fw = framework;
using ui::Face;
using ui::Typography;

fw::AnyElement SettingsLanguageRow::into_element() && {
  // into_element consumes the row, so the closure keeps the data alive through the shared pointer
  // for as long as it may be called.
  auto self = std::make_shared<SettingsLanguageRow>(std::move(*this));
  return ui::component([self](fw::Window& window, fw::App& app) -> fw::AnyElement {
    const auto& t = theme::ActiveTheme::theme(app);
    auto click = self->on_click;
    // Upper-cased for display only: "en" shows as "EN", while the button and focus ring keep the
    // stored spelling as their key.
    const std::string code = QString::fromStdString(self->code).toUpper().toStdString();
    // The height of 30 has to equal kLanguageRowHeight, or initial_scroll_offset would miss the
    // row; flex_shrink_0 keeps it in the scrolling column. The check is hidden by opacity rather
    // than left out, so the codes line up in all rows.
    auto row =
        ui::button(self->code, self->name, true, window, app)
            .flex_row()
            .items_center()
            .h(lpx(30))
            .flex_shrink_0()
            .p_x(lpx(8))
            .gap(lpx(10))
            .rounded(lpx(6))
            .hover_fill({0, nullptr,
                         [tint = t.overlay_tint(0.06f)](float h) {
                           return h > 0 ? std::optional(tint) : std::nullopt;
                         }})
            .on_click([click](const fw::ClickEvent&, fw::Window& w, fw::App& a) { (*click)(w, a); })
            .child(Typography::typeface(fw::div(), Face::Inter, 13, 400)
                       .text_color(t.colors.text_primary)
                       .child(fw::text(self->name)))
            .child(fw::div().flex_1())
            .child(Typography::typeface(fw::div(), Face::Inter, 10.5f, 500)
                       .text_color(t.colors.text_tertiary)
                       .child(fw::text(code)))
            .child(
                fw::div()
                    .opacity(self->selected ? 1 : 0)
                    .child(ui::icon::Icon{10.5f, t.colors.accent_light, ui::icon::IconName::Check}.render()));
    row.accessibility_ref().selected = self->selected;
    return ui::with_focus_ring(std::move(row), self->code, window, app);
  });
}

}  // namespace tavrin::features::settings::audio
