#pragma once

// The answer buttons of the confirmation dialog.

#include <string>
#include <string_view>

#include "interface/framework/app.h"
#include "interface/framework/element.h"
#include "interface/ui/button.h"

namespace tavrin::ui::confirmation_dialog_button {

// One answer of the confirmation dialog: a full-width button on the toolkit's
// base button that tracks the answer's focus handle.
struct ConfirmationDialogButton {
  ClickHandler on_click;
  std::string label;
  framework::ElementId id;
  framework::FocusHandle focus;
  bool destructive = false;

  static ConfirmationDialogButton make(std::pair<std::string_view, std::size_t> id, std::string label,
                                       framework::FocusHandle focus, ClickHandler on_click) {
    return {std::move(on_click), std::move(label), framework::ElementId(std::string(id.first), id.second),
            std::move(focus), false};
  }
  [[nodiscard]] ConfirmationDialogButton with_destructive(bool on) && {
    destructive = on;
    return std::move(*this);
  }

  struct Look {
    framework::Hsla background, hovered, text;
  };
  static Look look(bool dark, bool destructive, framework::Hsla surface, framework::Hsla text);

  framework::AnyElement render(framework::Window& window, framework::App& app) &&;
};

}  // namespace tavrin::ui::confirmation_dialog_button
