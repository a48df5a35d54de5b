#include "interface/ui/mark.h"

#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/component.h"
#include "interface/ui/typography.h"

namespace tavrin::ui::mark {

using namespace framework;

AnyElement mark_bar(TavrinMark::Bar bar, Hsla color) {
  return div()
      .absolute()
      .left(px(bar.left))
      .top(px(bar.top))
      .w(px(2))
      .h(px(bar.height))
      .rounded(px(9999))
      .bg(color.opacity(0.85f));
}

AnyElement TavrinMark::render(App& app) const {
  const Hsla color = theme::ActiveTheme::theme(app).colors.text_primary;
  auto box = div().relative_pos().w(px(18)).h(px(17)).flex_shrink_0();
  for (auto bar : kBars) box.add_child(mark_bar(bar, color));
  return div()
      .id("tavrin-mark")
      .role(Role::Group)
      .label("Tavrin")
      .flex_row()
      .items_center()
      .gap(px(8))
      .child(std::move(box))
      .child(Typography::typeface(div(), Face::NotoSerif, 18, 400).text_color(color).child(text("Tavrin")));
}

AnyElement TavrinMark::into_element() && {
  return component([mark = *this](Window&, App& app) { return mark.render(app); });
}

}  // namespace tavrin::ui::mark
