#pragma once

// Input events as the window dispatches them: mouse buttons, moves and
// wheel, clicks, keys and modifiers, and what a keystroke interceptor sees.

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

struct KeyUpEvent {
  Keystroke keystroke;
};

// The held modifiers changed (a modifier key went down or up).
struct ModifiersChangedEvent {
  Modifiers modifiers;
};

// What an application-wide keystroke interceptor sees: every press
// (modifier keys alone too, named "control", "alt", "shift" and "super"),
// every release and every change of the held modifiers, of every window.
struct InterceptedKey {
  enum class Kind : std::uint8_t { Down, Up, ModifiersChanged };
  Kind kind = Kind::Down;
  Keystroke keystroke;  // for ModifiersChanged only its modifiers
  bool is_held = false;
};

// "control", "alt", "shift", "super": the names of presses of a modifier alone.
bool is_modifier_key(std::string_view key);
// Return (the keypad's Enter too) or Space with at most Shift held: the keys
// that press a focused button.
bool presses_focused(const Keystroke& k);
// Shift+F10 or the Menu key alone: the keys that open the focused element's
// context menu.
bool opens_context_menu(const Keystroke& k);

// What an element stands for to the platform's window management.
enum class WindowControlArea : std::uint8_t { Drag, Minimize, Maximize, Close };

enum class DispatchPhase : std::uint8_t { Capture, Bubble };

}  // namespace tavrin::framework
