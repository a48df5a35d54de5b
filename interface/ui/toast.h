#pragma once

#include <string>

#include "interface/framework/app.h"
#include "interface/framework/element.h"
#include "interface/ui/icon.h"

namespace tavrin::ui::toast {

// The pill-shaped notification card: an icon and one line of text.
struct Toast {
  std::string message;
  icon::IconName icon = icon::IconName::CircleCheck;

  // The warning triangle gives the warning tone, every other icon the accent.
  framework::Hsla tone(framework::App& app) const;
  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

}  // namespace tavrin::ui::toast
