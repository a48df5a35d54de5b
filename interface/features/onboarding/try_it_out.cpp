/*
 * Builds the styled heading and the centred text block under it, both coloured from the active
 * theme at slightly reduced opacity.
 */
#include "interface/features/onboarding/try_it_out.h"

#include "interface/theme/theme.h"
#include "interface/ui/tracked_text.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::onboarding::try_it_out {

namespace fw = framework;
using fw::rems;
using ui::rpx;

fw::AnyElement step_title(fw::ElementId id, std::string text, fw::App& app) {
  ui::TrackedText title;
  title.id = std::move(id);
  title.text = std::move(text);
  title.face = ui::Face::InstrumentSerif;
  title.size = 54;
  title.weight = 400;
  title.tracking = -0.7f;
  title.line_height_factor = 0.72f;
  title.color = theme::ActiveTheme::theme(app).colors.text_primary.opacity(0.98f);
  title.role = fw::Role::Heading;
  return fw::div().pb(rpx(12)).child(std::move(title));
}

fw::AnyElement step_subtitle(fw::AnyElement text, fw::App& app) {
  // The small negative margins pull the neighbours in by 0.125 rem altogether, so a single line of
  // 1.375 rem takes up 1.25 rem of the column. The width limit makes longer text wrap inside the
  // centred block.
  return ui::Typography::typeface(fw::div(), ui::Face::Inter, 17, 400)
      .max_w(rpx(520))
      .pb(rpx(28))
      .flex_row()
      .justify_center()
      .text_center()
      .line_height(rems(1.375f))
      .mt(rems(-0.0625f))
      .mb(rems(-0.0625f))
      .text_color(theme::ActiveTheme::theme(app).colors.text_secondary.opacity(0.9f))
      .child(std::move(text));
}

}  // namespace tavrin::features::onboarding::try_it_out
