/*
 * Turns one transcription's data into a clickable list row: an optional checkbox, the preview
 * above the time, then the divider and overlay when asked for. The row data is consumed and moved
 * into a component callback, which builds the elements with the current theme. The order of the
 * child calls is the order of the children, so the overlay comes last and lies over the rest.
 */
#include "interface/features/transcriptions/row.h"

#include "interface/features/kit/list_controls/dividers.h"
#include "interface/features/kit/list_controls/row.h"
#include "interface/features/kit/list_controls/selection.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/button.h"
#include "interface/ui/component.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::transcriptions {

namespace fw = framework;
using ui::rpx;

fw::AnyElement TranscriptionRow::into_element() && {
  return ui::component([self = std::make_shared<TranscriptionRow>(std::move(*this))](
                           fw::Window& window, fw::App& app) -> fw::AnyElement {
    TranscriptionRow& r = *self;
    const auto& c = theme::ActiveTheme::theme(app).colors;
    const fw::ElementId id(r.id);
    const auto column = list_controls::SelectionColumn::of(id, r.selection, window, app);
    // A failed dictation differs from the others only in this colour; its preview is laid out the
    // same way.
    const fw::Hsla preview_color = r.failed ? c.danger.opacity(0.92f) : c.text_primary.opacity(0.95f);

    // The button's name falls back to the preview when there is no text. The open row gets the
    // full highlight of 1, while the others follow the progress of their check mark.
    auto row = ui::button(id, r.text.empty() ? r.preview : r.text, true, window, app)
                   .relative_pos()
                   .w_full()
                   .flex_row()
                   .items_start()
                   .gap(rpx(12))
                   .p_y(rpx(12))
                   .p_x(rpx(24))
                   .hover_fill(ui::row_hover_fill(app, r.open ? 1.f : column.check_progress));
    list_controls::finish_row(row, r.rounded_bottom, std::nullopt, std::move(r.on_click),
                              std::move(r.on_secondary_mouse_down));
    // The box is absent when the selection column has none to show, and the texts then start at
    // the row's left padding. The small negative margin lifts it against the first line.
    if (auto box = column.checkbox()) std::move(row).child(fw::div().mt(rpx(-1)).child(std::move(*box)));
    std::move(row)
        .child(fw::div()
                   .flex_1()
                   .min_w(fw::px(0))
                   .flex_col()
                   .gap(rpx(4))
                   .child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 13.5f, 500)
                              .overflow_hidden()
                              .truncate()
                              .text_color(preview_color)
                              .child(fw::text(r.preview)))
                   .child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 12, 400)
                              .whitespace_nowrap()
                              .text_color(c.text_tertiary)
                              .child(fw::text(r.time))))
        .child(fw::div().w(rpx(8)).flex_shrink_0());
    if (r.divider) std::move(row).child(list_controls::row_divider(app));
    if (r.overlay) std::move(row).child(std::move(*r.overlay));
    // The ring is added around the finished row and is tied to the same id as the button, so the
    // two refer to one element.
    return ui::with_inner_focus_ring(std::move(row), id, window, app);
  });
}

}  // namespace tavrin::features::transcriptions
