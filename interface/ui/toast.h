#pragma once

// Toasts: the notification card and where it sits in its window.

#include <optional>
#include <string>

#include "interface/framework/app.h"
#include "interface/framework/element.h"
#include "interface/ui/icon.h"

namespace tavrin::ui::toast {

// The pill-shaped notification card: an icon and one line of text. Given a
// width limit, a message too long for it wraps inside a card that wide.
struct Toast {
  std::string message;
  icon::IconName icon = icon::IconName::CircleCheck;
  std::optional<float> max_width;

  // The warning triangle gives the warning tone, every other icon the accent.
  framework::Hsla tone(framework::App& app) const;
  framework::AnyElement render(framework::Window& window, framework::App& app) const;
  // The card's height, its message wrapped within `max_width` when set.
  float height(framework::App& app) const;
};

// The room a toast leaves between its card and the edges of its window.
inline constexpr float kWindowMargin = 16;

}  // namespace tavrin::ui::toast
