#pragma once

#include <cstdint>
#include <string>

#include "interface/framework/geometry.h"
#include "interface/framework/keymap.h"

namespace tavrin::framework {

enum class MouseButton : std::uint8_t { Left, Right, Middle, Back, Forward };

struct MouseDownEvent {
  MouseButton button = MouseButton::Left;
  Point position;
  Modifiers modifiers;
  int click_count = 1;
};

struct MouseUpEvent {
  MouseButton button = MouseButton::Left;
  Point position;
  Modifiers modifiers;
  int click_count = 1;
};

struct MouseMoveEvent {
  Point position;
  std::optional<MouseButton> pressed_button;
  Modifiers modifiers;
};

// Logical pixels a scroll of one line moves.
inline constexpr float kScrollLinePx = 20;

struct ScrollWheelEvent {
  Point position;
  Point delta;            // positive y scrolls the content down (towards its start)
  bool in_lines = false;  // delta counts lines instead of logical pixels
  Modifiers modifiers;
};

struct ClickEvent {
  MouseDownEvent down;
  MouseUpEvent up;
};

struct KeyDownEvent {
  Keystroke keystroke;
  bool is_held = false;
};

enum class DispatchPhase : std::uint8_t { Capture, Bubble };

}  // namespace tavrin::framework
