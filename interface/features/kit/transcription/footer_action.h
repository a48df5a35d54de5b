#pragma once
// One action of the transcription detail sheet's footer: an equal share of
// the bar, an optional icon of its own size, destructive colouring; a
// disabled action keeps its colours and ignores the pointer.

#include <optional>
#include <string>
#include <utility>

#include "interface/framework/element.h"
#include "interface/ui/button.h"
#include "interface/ui/icon.h"

namespace tavrin::features::transcriptions::detail::footer_action {

struct FooterAction {
  std::optional<std::pair<ui::icon::IconName, float>> icon;
  framework::ElementId id;
  std::string label;
  ui::ClickHandler on_click;
  bool destructive = false;
  bool enabled = true;

  static FooterAction create(framework::ElementId id, std::string label,
                             std::optional<std::pair<ui::icon::IconName, float>> icon,
                             ui::ClickHandler on_click) {
    return FooterAction{icon, std::move(id), std::move(label), std::move(on_click)};
  }

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

}  // namespace tavrin::features::transcriptions::detail::footer_action
