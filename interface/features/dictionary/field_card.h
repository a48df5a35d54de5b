#pragma once
// A labelled form field: a caption, a framed text area and, while set, its
// error message under it.

#include <optional>
#include <string>

#include "interface/framework/element.h"
#include "interface/ui/text_input.h"

namespace tavrin::features::dictionary {

struct FieldCard {
  framework::ElementId id;
  std::optional<std::string> error;
  std::string label;
  framework::Entity<ui::text_input::TextInput> input;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

}  // namespace tavrin::features::dictionary
