/*
 * Blends the resting colour towards the hovered one by the hover progress h; a disabled pill
 * passes 0, which pins the blend to its start.
 */
#include "interface/features/recording/hover_fill.h"

#include "interface/theme/colors.h"
#include "interface/ui/hover.h"

namespace tavrin::features::recording {

using namespace framework;

HoverFill hover_fill(Hsla rest, Hsla hovered, bool enabled, float dim) {
  return ui::control_hover_fill([rest, hovered, enabled, dim](float h) {
    return std::optional(theme::colors::mixed(rest, hovered, enabled ? h : 0).opacity(dim));
  });
}

}  // namespace tavrin::features::recording
