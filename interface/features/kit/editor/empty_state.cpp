/*
 * Builds a centred column of an icon badge, a title and a message. The colours come from the
 * active theme inside the component's closure, so they are looked up when the closure runs and not
 * when the struct is filled in.
 */
#include "interface/features/kit/editor/empty_state.h"

#include <memory>

#include "interface/theme/theme.h"
#include "interface/ui/component.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::kit::editor {

using namespace framework;
using ui::rpx;

AnyElement ListEmptyState::into_element() && {
  // The fields move into shared storage owned by the closure, since the struct is usually a
  // temporary that is gone before the closure runs.
  return ui::component([self = std::make_shared<ListEmptyState>(std::move(*this))](Window&, App& app) {
    const auto& colors = theme::ActiveTheme::theme(app).colors;
    // The radius far exceeds half of the 48 side, so the square badge is drawn as a full circle.
    auto badge = div()
                     .size(rpx(48))
                     .rounded(px(9999))
                     .flex()
                     .items_center()
                     .justify_center()
                     .bg(colors.accent.opacity(0.12f))
                     .child(ui::icon::Icon{20, colors.accent, self->icon}.render());
    return AnyElement(div()
                          .w_full()
                          .flex_col()
                          .items_center()
                          .text_center()
                          .gap(rpx(12))
                          .p_y(rpx(24))
                          .child(std::move(badge))
                          .child(ui::Typography::typeface(div(), ui::Face::Inter, 13.5f, 500)
                                     .text_color(colors.text_primary)
                                     .child(text(self->title)))
                          .child(ui::Typography::typeface(div(), ui::Face::Inter, 12.5f, 400)
                                     .text_color(colors.text_secondary)
                                     .child(text(self->message))));
  });
}

}  // namespace tavrin::features::kit::editor
