#pragma once
// A framed text field around a multi-line input, optionally of a fixed height.

#include <optional>

#include "interface/framework/element.h"
#include "interface/ui/text_input.h"

namespace tavrin::features::kit::editor {

struct TextArea {
  std::optional<float> height;
  framework::ElementId id;
  framework::Entity<ui::text_input::TextInput> input;
  float padding = 12;
  bool invalid = false;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

}  // namespace tavrin::features::kit::editor
