#pragma once
// The centred placeholder a list of the Prompts, Dictionary or Apps page
// shows where its rows would be when it has none.

#include <string>

#include "interface/framework/element.h"
#include "interface/ui/icon.h"

namespace tavrin::features::kit::editor {

struct ListEmptyState {
  std::string title;
  std::string message;
  ui::icon::IconName icon = ui::icon::IconName::MessageSquareText;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

}  // namespace tavrin::features::kit::editor
