#pragma once
// The "Continue dictation" pill of a paused dictation.

#include <functional>
#include <memory>

#include "interface/framework/element.h"

namespace tavrin::features::recording {

struct ContinueButton {
  std::shared_ptr<std::function<void(framework::Window&, framework::App&)>> action;
  framework::Hsla fill;
  float corner_radius = 20;

  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

}  // namespace tavrin::features::recording
