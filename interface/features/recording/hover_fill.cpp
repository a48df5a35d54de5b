#include "interface/features/recording/hover_fill.h"

#include "interface/ui/hover.h"

namespace tavrin::features::recording {

using namespace framework;

HoverFill hover_fill(const ElementId& id, Hsla rest, Hsla hovered, bool enabled, Window& window, App& app) {
  const auto hover = ui::HoverState::keyed(id, window, app);
  const auto press = ui::PressState::keyed(id, window, app);
  const auto now = ui::Interaction::of(hover, press, enabled, window, app, 0.2);
  return {now.blend(rest, hovered, rest, hovered), hover.listener()};
}

}  // namespace tavrin::features::recording
