#pragma once

// The box around text inputs: its looks, and the one-line text field.

#include "interface/framework/element.h"
#include "interface/ui/text_input.h"

namespace tavrin::ui::field_chrome {

// The tinted, bordered box around a text input: hover and focus looks,
// a red border when invalid, the I-beam cursor, and a press anywhere in it
// focuses the input. Callers add their content after the border overlay.
framework::StatefulDiv field_chrome(const framework::ElementId& id,
                                    const framework::Entity<text_input::TextInput>& input, bool invalid,
                                    framework::Window& window, framework::App& app, float radius);

}  // namespace tavrin::ui::field_chrome

namespace tavrin::ui::text_field {

// The one-line form field: the chrome, 32 px high, around one input.
struct TextField {
  framework::Entity<text_input::TextInput> input;
  framework::ElementId id;
  bool monospaced = false;
  bool invalid = false;

  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

}  // namespace tavrin::ui::text_field
