#pragma once
// A labelled switch row of an editor, optionally with an info button that
// opens a popover with an explanation.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "interface/framework/element.h"

namespace tavrin::features::kit::editor {

class ToggleRow {
 public:
  using ChangeHandler = std::function<void(bool, framework::Window&, framework::App&)>;

  ToggleRow(std::string id, std::string label, bool checked, ChangeHandler on_change)
      : on_change(std::make_shared<ChangeHandler>(std::move(on_change))),
        id(std::move(id)),
        label(std::move(label)),
        checked(checked) {}
  [[nodiscard]] ToggleRow info(std::string text) && {
    info_text = std::move(text);
    return std::move(*this);
  }
  [[nodiscard]] ToggleRow enabled(bool on) && {
    is_enabled = on;
    return std::move(*this);
  }

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }

  // Shared by the switch and the title button.
  std::shared_ptr<ChangeHandler> on_change;
  std::optional<std::string> info_text;
  std::string id;
  std::string label;
  bool checked = false;
  bool is_enabled = true;
};

}  // namespace tavrin::features::kit::editor
