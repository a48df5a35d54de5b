/*
 * Arranges ready-made tabs, option rows and texts into the filter panel, and draws the heading of
 * a row group. Rendering the panel uses it up: the elements and the click handler are moved out,
 * which is why it is called on an rvalue. The header stays on top, with the tab column and the
 * option pane side by side below it, and only the options scroll.
 */
#include "interface/features/kit/list_controls/filter_popover.h"

#include <fmt/format.h>

#include "core/support/unicode.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/scrollbar.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::list_controls {

namespace fw = framework;
using ui::rpx;

namespace {
fw::Div typed(float size, float weight, fw::Hsla color) {
  return ui::Typography::typeface(fw::div(), ui::Face::Inter, size, weight).text_color(color);
}
}  // namespace

std::string FilterPopover::header_text(std::size_t n) {
  return n == 0 ? std::string("No filters applied") : fmt::format("{} active", n);
}

std::string FilterPopover::selection_text(std::size_t n) {
  return n == 0 ? std::string("Any") : fmt::format("{} selected", n);
}

fw::AnyElement FilterPopover::render(fw::Window& window, fw::App& app) && {
  const auto& theme = theme::ActiveTheme::theme(app);
  const auto& c = theme.colors;
  // The active count alone decides whether the button is enabled, takes the accent colour and gets
  // its focus ring and handler; with nothing active, a handler that was passed in is not attached.
  const bool can_clear = active_count > 0;
  auto clear =
      ui::button("filter-popover-clear-all", "Clear all", can_clear, window, app)
          .flex_shrink_0()
          .child(typed(11.5f, 600, can_clear ? c.accent : c.text_tertiary).child(fw::text("Clear all")));
  if (can_clear) {
    clear = ui::with_focus_ring(std::move(clear), "filter-popover-clear-all", window, app);
    if (on_clear_all) std::move(clear).on_click(std::move(on_clear_all));
  }
  auto header =
      fw::div()
          .flex_row()
          .items_center()
          .pt(rpx(12))
          .pb(rpx(10))
          .p_x(rpx(14))
          .child(fw::div()
                     .flex_col()
                     .gap(rpx(3))
                     .child(typed(13.5f, 600, c.text_primary).child(fw::text("Filters")))
                     .child(typed(11.5f, 500, c.text_tertiary).child(fw::text(header_text(active_count)))))
          .child(fw::div().flex_1())
          .child(std::move(clear));

  // This 162 and the pane's 250 leave 2 of the panel's 414 for the divider between them, so the
  // widths must be changed together.
  auto tab_column = fw::div().flex_col().flex_shrink_0().w(rpx(162)).p(rpx(6)).gap(rpx(2));
  // The builder calls change the element in place, so the result can be dropped and tab_column
  // used again afterwards; the list below is filled the same way.
  for (auto& t : tabs) std::move(tab_column).child(std::move(t));

  auto list = fw::div().flex_col().gap(rpx(2)).p_x(rpx(6)).pb(rpx(6));
  // An empty row vector, which is also what options holds by default, takes the message branch
  // with a blank text. The get of the string runs only when rows is null, so it can't throw.
  if (auto* rows = std::get_if<std::vector<fw::AnyElement>>(&options); rows && !rows->empty()) {
    for (auto& r : *rows) std::move(list).child(std::move(r));
  } else {
    const std::string message = rows ? std::string() : std::get<std::string>(options);
    std::move(list).child(typed(12.5f, 500, c.text_tertiary)
                              .w_full()
                              .min_h(rpx(72))
                              .flex()
                              .items_center()
                              .justify_center()
                              .child(fw::text(message)));
  }
  // The scroller and the scrollbar must share this one handle, or the bar would not follow the
  // list.
  auto handle = ui::scrollbar::keyed_scroll_handle("filter-popover-options", window, app);
  // The zero minimum height lets the scroller become shorter than its content; without it a long
  // list would stretch the pane instead of scrolling.
  auto scroller = fw::div()
                      .id("filter-popover-options")
                      .flex_1()
                      .min_h(fw::px(0))
                      .overflow_y_scroll()
                      .track_scroll(handle)
                      .child(std::move(list));
  auto pane =
      fw::div()
          .flex_col()
          .flex_shrink_0()
          .w(rpx(250))
          .child(
              fw::div()
                  .flex_row()
                  .items_center()
                  .p_x(rpx(10))
                  .pt(rpx(10))
                  .pb(rpx(6))
                  .child(typed(12.5f, 600, c.text_primary).child(fw::text(title)))
                  .child(fw::div().flex_1())
                  .child(typed(11.5f, 500, c.text_tertiary).child(fw::text(selection_text(selected_count)))))
          .child(ui::scrollbar::vertical_scrollbar(std::move(scroller), handle));

  // The height is fixed, so the lower row takes what the header and the hairline leave, and it too
  // needs the zero minimum to stay inside.
  return fw::div()
      .id("filter-popover-panel")
      .flex_col()
      .w(rpx(kWidth))
      .h(rpx(kHeight))
      .child(std::move(header))
      .child(ui::hairline(app))
      .child(fw::div()
                 .flex_row()
                 .flex_1()
                 .min_h(fw::px(0))
                 .child(std::move(tab_column))
                 .child(fw::div().w(fw::px(1)).h_full().flex_shrink_0().bg(theme.overlay_tint(0.1f)))
                 .child(std::move(pane)));
}

// Upper case is applied to the drawn text only; the label keeps the spelling it was given.
fw::AnyElement SectionLabel::render(fw::App& app) const {
  return typed(11, 700, theme::ActiveTheme::theme(app).colors.text_tertiary)
      .w_full()
      .p_x(rpx(24))
      .pb(rpx(4))
      .pt(rpx(first ? 13 : 18))
      .child(fw::text(tavrin_core::support::unicode::to_upper(label)));
}

}  // namespace tavrin::features::list_controls
