/*
 * Builds an editor side panel from parts collected by chained calls. The rvalue methods gather
 * body, footer and leading elements, and into_element then turns the panel into a component that
 * lays them out when it is drawn. Header and footer keep their height while the body between them
 * scrolls. Two small helpers produce the error texts that editors show.
 */
#include "interface/features/kit/editor/editor_panel.h"

#include <fmt/format.h>

#include <memory>

#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/accessory_button.h"
#include "interface/ui/component.h"
#include "interface/ui/scrollbar.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::kit::editor {

using namespace framework;
using ui::rpx;

// Moves field by field, so a field added to the panel must be added here too, or assignment would
// leave it behind.
EditorPanel& EditorPanel::operator=(EditorPanel&& o) noexcept {
  if (this == &o) return *this;
  body = std::move(o.body);
  footer_elements = std::move(o.footer_elements);
  id = std::move(o.id);
  title = std::move(o.title);
  on_close = std::move(o.on_close);
  leading_element = std::move(o.leading_element);
  return *this;
}

EditorPanel&& EditorPanel::child(AnyElement element) && {
  body.push_back(std::move(element));
  return std::move(*this);
}

// Empty entries are skipped, so a caller can list optional parts in place without building the
// list conditionally.
EditorPanel&& EditorPanel::children(std::vector<std::optional<AnyElement>> elements) && {
  for (auto& e : elements)
    if (e) body.push_back(std::move(*e));
  return std::move(*this);
}

// Replaces an earlier footer, whereas child appends to the body. Even an empty list counts as a
// footer and draws the bar.
EditorPanel&& EditorPanel::footer(std::vector<AnyElement> elements) && {
  footer_elements = std::move(elements);
  return std::move(*this);
}

EditorPanel&& EditorPanel::leading(AnyElement element) && {
  leading_element = std::move(element);
  return std::move(*this);
}

AnyElement EditorPanel::into_element() && {
  // The closure moves the elements and `on_close` out of the shared panel, so it counts on being
  // run once. The shared pointer is what allows this: the lambda itself is const, but the panel it
  // points to is not.
  return ui::component([self = std::make_shared<EditorPanel>(std::move(*this))](Window& window, App& app) {
    const auto& colors = theme::ActiveTheme::theme(app).colors;
    const bool has_leading = self->leading_element.has_value();

    auto header = div().flex_row().flex_shrink_0().items_center().p_y(rpx(14)).p_x(rpx(16)).gap(
        rpx(has_leading ? 10 : 8));
    if (has_leading) std::move(header).child(std::move(*self->leading_element));
    // The minimum width of 0 lets a long title shrink and be truncated, so it does not push the
    // close button out of the header.
    std::move(header)
        .child(ui::Typography::typeface(div().id(ElementId(fmt::format("{}-title", self->id))),
                                        ui::Face::Inter, 16, 600)
                   .min_w(px(0))
                   .truncate()
                   .text_color(colors.text_primary)
                   .child(text(self->title)))
        .child(div().flex_1().min_w(rpx(8)))
        .child(ui::CloseButton{ElementId(fmt::format("{}-close", self->id)), std::move(self->on_close)});

    // The key names both the scrolling element and its handle, so panels open together need
    // different ids. Scroller and scrollbar receive the same handle, which keeps the bar in step
    // with the content.
    const std::string scroll_key = fmt::format("{}-scroll", self->id);
    auto handle = ui::scrollbar::keyed_scroll_handle(scroll_key, window, app);
    auto column = div().flex_col().gap(rpx(16)).pt(rpx(16)).p_x(rpx(16)).pb(rpx(32));
    for (auto& c : self->body) std::move(column).child(std::move(c));
    // Without the minimum height of 0 the area would grow to the height of its content; it would
    // then not scroll and would push the footer down.
    auto scroller = div()
                        .id(ElementId(scroll_key))
                        .flex_1()
                        .min_h(px(0))
                        .overflow_y_scroll()
                        .track_scroll(handle)
                        .child(std::move(column));

    // Surface at full opacity fading to 97 % towards the bottom.
    auto panel = div()
                     .size_full()
                     .flex_col()
                     .bg(Fill::linear_gradient(180, {colors.surface, 0}, {colors.surface.opacity(0.97f), 1}))
                     .child(std::move(header))
                     .child(ui::hairline(app))
                     .child(ui::scrollbar::vertical_scrollbar(std::move(scroller), handle));
    // Added after the body, so the bar ends up at the bottom, and its fixed 60 px height does not
    // shrink when space is short.
    if (self->footer_elements) {
      auto bar = div().flex_row().flex_shrink_0().h(rpx(60)).bg(colors.background.opacity(0.25f));
      for (auto& e : *self->footer_elements) std::move(bar).child(std::move(e));
      std::move(panel).child(ui::hairline(app)).child(std::move(bar));
    }
    return AnyElement(std::move(panel));
  });
}

// The colour is looked up when the text is drawn, not when the element is made, so it comes from
// the theme active at that time.
AnyElement error_message(std::string message, float size) {
  return ui::component([message = std::move(message), size](Window&, App& app) {
    return AnyElement(ui::Typography::typeface(div(), ui::Face::Inter, size, 500)
                          .text_color(theme::ActiveTheme::theme(app).colors.danger)
                          .child(text(message)));
  });
}

// Joins the two with a space: "Could not save." and "Disk full." give "Could not save. Disk full."
// An absent or empty reason leaves the sentence alone, without a trailing space.
std::string failure_text(std::string_view sentence, const std::optional<std::string>& reason) {
  return reason && !reason->empty() ? fmt::format("{} {}", sentence, *reason) : std::string(sentence);
}

}  // namespace tavrin::features::kit::editor
