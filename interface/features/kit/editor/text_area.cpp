/*
 * Wraps a text input's view in field chrome, with padding on the frame and the optional fixed
 * height on the inner box.
 */
#include "interface/features/kit/editor/text_area.h"

#include <memory>

#include "interface/theme/theme.h"
#include "interface/ui/component.h"
#include "interface/ui/field_chrome.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::kit::editor {

using namespace framework;
using ui::rpx;

AnyElement TextArea::into_element() && {
  return ui::component([self = std::make_shared<TextArea>(std::move(*this))](Window& window, App& app) {
    auto inner = ui::Typography::typeface(div(), ui::Face::Inter, 14, 400)
                     .w_full()
                     .text_color(theme::ActiveTheme::theme(app).colors.text_primary)
                     .child(view(self->input));
    // The height excludes the padding: 100 with the default padding of 12 makes the frame at least
    // 124 high. Without a height the inner box follows its content.
    if (self->height) std::move(inner).h(rpx(*self->height));
    return AnyElement(ui::field_chrome::field_chrome(self->id, self->input, self->invalid, window, app, 8)
                          .w_full()
                          .p(rpx(self->padding))
                          .child(std::move(inner)));
  });
}

}  // namespace tavrin::features::kit::editor
