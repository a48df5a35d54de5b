/*
 * Builds a form field as a deferred component, which reads the label, input and error from the
 * moved card and the colours from the app's theme when its callback runs.
 */
#include "interface/features/dictionary/field_card.h"

#include <memory>

#include "interface/features/kit/editor/editor_panel.h"
#include "interface/features/kit/editor/text_area.h"
#include "interface/theme/theme.h"
#include "interface/ui/component.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::dictionary {

using namespace framework;
using ui::rpx;

AnyElement FieldCard::into_element() && {
  // The callback can run after this card is gone, so the card moves into shared storage that the
  // callback owns; capturing this would dangle.
  return ui::component([self = std::make_shared<FieldCard>(std::move(*this))](Window&, App& app) {
    auto column =
        div()
            .flex_col()
            .gap(rpx(8))
            .child(ui::Typography::typeface(div(), ui::Face::Inter, 12, 600)
                       .text_color(theme::ActiveTheme::theme(app).colors.text_tertiary)
                       .child(text(self->label)))
            .child(kit::editor::TextArea{std::nullopt, self->id, self->input, 12, self->error.has_value()});
    // The result of child is dropped, so this relies on child changing column in place.
    if (self->error) std::move(column).child(kit::editor::error_message(*self->error, 11.5f));
    return AnyElement(std::move(column));
  });
}

}  // namespace tavrin::features::dictionary
