#pragma once
// The error card of the recording window: an alert icon, the message (at
// most four lines) and one pill action.

#include <functional>
#include <memory>
#include <string>

#include "interface/framework/element.h"

namespace tavrin::features::recording {

// The red of the recording window's errors (not the theme's red).
framework::Hsla error_red();

using Action = std::function<void(framework::Window&, framework::App&)>;

struct ValidationError {
  std::string message;
  std::string action_label;
  std::shared_ptr<Action> action;

  ValidationError(std::string message, std::string action_label, Action action)
      : message(std::move(message)),
        action_label(std::move(action_label)),
        action(std::make_shared<Action>(std::move(action))) {}
  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

}  // namespace tavrin::features::recording
