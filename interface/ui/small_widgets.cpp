/*
 * Builds two small themed elements, a sheet's title row and a key cap. Both move their data into a
 * component callback and read the theme there, so colours are looked up when the element is built,
 * not when the struct is filled.
 */
#include "interface/ui/small_widgets.h"

#include "interface/framework/window.h"
#include "interface/ui/component.h"
#include "interface/ui/tracked_text.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::ui {

using namespace framework;

AnyElement SheetTitle::into_element() && {
  // The shared pointer leaves its target mutable inside the const callback, so `trailing` can be
  // moved out below.
  return component([self = std::make_shared<SheetTitle>(std::move(*this))](Window&, App& app) {
    TrackedText title;
    title.id = "sheet-title";
    title.color = theme::ActiveTheme::theme(app).colors.text_primary;
    title.text = self->title;
    title.face = Face::NotoSerif;
    title.size = 24;
    title.weight = 400;
    title.tracking = -0.3f;
    title.min_scale = 1;
    title.role = Role::Heading;
    auto row = div().w_full().p_x(rpx(24)).p_y(rpx(18)).relative_pos().child(std::move(title));
    // Placed absolutely over the row's full height and centred in it, so it takes no width from
    // the title and does not change the row's height.
    if (self->trailing)
      std::move(row).child(
          div().absolute().top(px(0)).bottom(px(0)).right(rpx(24)).flex_row().items_center().child(
              std::move(*self->trailing)));
    return AnyElement(std::move(row));
  });
}

KeyCap::Look KeyCap::look(const theme::Theme& t) {
  if (t.is_dark) return {white().opacity(0.06f), white().opacity(0.1f), black().opacity(0.3f)};
  return {white(), black().opacity(0.08f), black().opacity(0.06f)};
}

// The minimum size keeps a one-letter cap at least 22 by 18; longer labels widen it, and it does
// not shrink in a tight row.
AnyElement KeyCap::into_element() && {
  return component([label = std::move(label)](Window&, App& app) {
    const auto& theme = theme::ActiveTheme::theme(app);
    const auto l = look(theme);
    return AnyElement(Typography::typeface(div(), Face::NotoSansMono, 10.5f, 500)
                          .flex()
                          .flex_shrink_0()
                          .items_center()
                          .justify_center()
                          .p_x(rpx(5))
                          .min_w(rpx(22))
                          .min_h(rpx(18))
                          .rounded(rpx(5))
                          .bg(l.background)
                          .border(1)
                          .border_color(l.border)
                          .shadow({BoxShadow{l.shadow, {0, 1}, 0.5f, 0}})
                          .text_color(theme.colors.text_tertiary)
                          .child(text(label)));
  });
}

}  // namespace tavrin::ui
