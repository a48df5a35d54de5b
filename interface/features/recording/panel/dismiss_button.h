#pragma once
// The round dismiss button above the box while a paste is pending.

#include <functional>
#include <memory>

#include "interface/framework/element.h"

namespace tavrin::features::recording::panel::dismiss_button {

struct DismissButton {
  std::shared_ptr<std::function<void(framework::Window&, framework::App&)>> action;
  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

}  // namespace tavrin::features::recording::panel::dismiss_button
