/*
 * Builds both separators as plain boxes filled with the active theme's overlay tint at 0.1, so
 * they match and follow the theme.
 */
#include "interface/features/kit/list_controls/dividers.h"

#include "interface/theme/theme.h"

namespace tavrin::features::list_controls {

using framework::px;

// Not shrinking keeps the line visible when the toolbar runs short of width.
framework::AnyElement toolbar_divider(framework::App& app) {
  return framework::div().w(px(1)).h(px(14)).flex_shrink_0().bg(
      theme::ActiveTheme::theme(app).overlay_tint(0.1f));
}

framework::AnyElement row_divider(framework::App& app) {
  return framework::div().absolute().left(px(0)).right(px(0)).bottom(px(0)).h(px(1)).bg(
      theme::ActiveTheme::theme(app).overlay_tint(0.1f));
}

}  // namespace tavrin::features::list_controls
