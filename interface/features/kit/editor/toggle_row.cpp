/*
 * Lays out a label, an optional info button and a switch in one row. The label and the switch both
 * report a change through the same handler, and the row never alters its own checked value, so the
 * caller has to build it again with the new one. The popover's open flag lives in window state
 * keyed by the row's id, which lets it outlast a rebuild of the row.
 */
#include "interface/features/kit/editor/toggle_row.h"

#include <fmt/format.h>

#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/button.h"
#include "interface/ui/component.h"
#include "interface/ui/icon.h"
#include "interface/ui/popover.h"
#include "interface/ui/switch.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::kit::editor {

using namespace framework;
using ui::rpx;

namespace {

// The info button and, while its flag is set, the popover under it.
AnyElement info_button(const ToggleRow& row, Window& window, App& app) {
  // The row must have an info_text, because the popover dereferences it; the only caller checks
  // this first.
  const auto& colors = theme::ActiveTheme::theme(app).colors;
  // Every part's id is derived from the row's id: a row "x" uses "x-info", "x-anchor" and
  // "x-popover". Two rows with the same id in a window would share one open flag.
  const std::string info_id = fmt::format("{}-info", row.id);
  auto open = window.keyed_state<bool>(info_id, [] { return false; });
  auto anchor = ui::popover::AnchorBounds::keyed(fmt::format("{}-anchor", row.id), window);
  auto el = ui::button(ElementId(info_id), fmt::format("About {}", row.label), true, window, app)
                .relative_pos()
                .flex_row()
                .items_center()
                .child(ui::icon::Icon{12, colors.text_tertiary, ui::icon::IconName::Info}.render())
                .child(anchor.tracker())
                .on_click([open](const ClickEvent&, Window& w, App&) {
                  *open = !*open;
                  // The flag is read only while the row is being built, so a redraw is needed for
                  // the popover to appear or go.
                  w.refresh();
                });
  if (*open) {
    auto content =
        ui::Typography::typeface(div(), ui::Face::Inter, 12, 400)
            .p(rpx(12))
            .child(div().w(rpx(240)).text_color(colors.text_secondary).child(text(*row.info_text)));
    auto bounds = anchor.bounds;
    std::move(el).child(ui::popover::Popover(ElementId(fmt::format("{}-popover", row.id)), *bounds,
                                             AnyElement(std::move(content)),
                                             [open, bounds](Window& w, App&) {
                                               // A press on the button itself is left to its click,
                                               // which toggles the flag once.
                                               const Point p = w.mouse_position();
                                               // The bounds are read again at the time of the
                                               // press, not taken from when the popover was built.
                                               // The test includes the left and top edges and
                                               // excludes the right and bottom ones: for a button
                                               // from x 100 to 112, 100 is inside and 112 is not.
                                               const Bounds b = *bounds;
                                               const bool inside = p.x >= b.origin.x && p.y >= b.origin.y &&
                                                                   p.x < b.right() && p.y < b.bottom();
                                               // Closing here as well would set the flag to false
                                               // on the press, and the click that follows would
                                               // turn it back to true, leaving the popover open.
                                               if (inside) return;
                                               *open = false;
                                               w.refresh();
                                             })
                            .render(window, app));
  }
  return AnyElement(ui::with_focus_ring(std::move(el), ElementId(info_id), window, app));
}

}  // namespace

AnyElement ToggleRow::into_element() && {
  return ui::component([self = std::make_shared<ToggleRow>(std::move(*this))](Window& window, App& app) {
    const auto& colors = theme::ActiveTheme::theme(app).colors;
    const std::string title_id = fmt::format("{}-title", self->id);
    auto title =
        ui::Typography::typeface(ui::button(ElementId(title_id), self->label, self->is_enabled, window, app),
                                 ui::Face::Inter, 13, 500)
            .min_w(px(0))
            .flex_row()
            .items_center()
            .text_color(colors.text_tertiary)
            .child(div().min_w(px(0)).truncate().child(text(self->label)));
    if (self->is_enabled) {
      // The title sends the opposite of the value the row was built with, so a checked row sends
      // false. The handler must hold a callable, since calling an empty std::function throws.
      std::move(title).on_click([handler = self->on_change, checked = self->checked](
                                    const ClickEvent&, Window& w, App& a) { (*handler)(!checked, w, a); });
      title = ui::with_focus_ring(std::move(title), ElementId(title_id), window, app);
    } else {
      // Only the title is faded here; the switch is told of the disabled state separately.
      std::move(title).opacity(0.45f);
    }
    // The left part takes all the spare width and may shrink to zero, so a long label truncates
    // and does not push the switch out of the row.
    auto left = div().flex_1().min_w(px(0)).flex_row().items_center().gap(rpx(6)).child(std::move(title));
    // The info button does not depend on is_enabled, so the explanation can still be opened on a
    // disabled row.
    if (self->info_text) std::move(left).child(info_button(*self, window, app));
    auto toggle =
        ui::Switch(ElementId(fmt::format("{}-switch", self->id)), self->label, self->checked,
                   [handler = self->on_change](bool value, Window& w, App& a) { (*handler)(value, w, a); })
            .enabled(self->is_enabled);
    return AnyElement(div()
                          .w_full()
                          .flex_row()
                          .items_center()
                          .gap(rpx(12))
                          .child(std::move(left))
                          .child(std::move(toggle)));
  });
}

}  // namespace tavrin::features::kit::editor
