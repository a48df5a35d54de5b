#pragma once
// What the Shortcuts page draws: the three tiles and the rows, each one a
// recorder surface, and the key caps, listening slot and "esc" chip inside
// them. All of it is rebuilt each frame from the page's state.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/shortcut.h"
#include "interface/features/settings/rows.h"
#include "interface/framework/element.h"

namespace tavrin::features::settings::shortcuts {

using tavrin_core::shortcut::HotkeyShortcut;
using tavrin_core::shortcut::ShortcutKind;

std::string_view title(ShortcutKind kind);
// Empty for the kinds shown as rows.
std::string_view subtitle(ShortcutKind kind);

// How one tile or row shows: not recording it, recording it (with the
// labels of the modifiers held now), or refusing the last shortcut.
struct RecorderPhase {
  enum class Kind : std::uint8_t { Idle, Listening, Conflict };
  Kind kind = Kind::Idle;
  std::vector<std::string> held;

  static RecorderPhase idle() { return {}; }
  static RecorderPhase listening(std::vector<std::string> held) { return {Kind::Listening, std::move(held)}; }
  static RecorderPhase conflict() { return {Kind::Conflict, {}}; }
  bool is_idle() const { return kind == Kind::Idle; }
};

// Top-left, top-right, bottom-right, bottom-left, in pixels.
using Corners = std::array<float, 4>;

// What a tile and a row show of one shortcut.
struct RecorderItem {
  ShortcutKind kind;
  HotkeyShortcut shortcut;
  RecorderPhase phase;
  Corners corners{};
  ClickCallback on_click;
};

struct ShortcutTile : RecorderItem {
  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

struct ShortcutRow : RecorderItem {
  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

struct ShortcutKeys {
  std::vector<std::string> keys;
  RecorderPhase phase;
  bool large = false;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

struct ShortcutKeyCap {
  std::string label;
  bool large = false;
  bool held = false;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

// The dashed, softly pulsing place where the next key will show.
struct ListeningSlot {
  bool large = false;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
  // The opacity `seconds` into the 1.6-s pulse.
  static float opacity(double seconds);
};

// The "esc" chip shown while an item records.
struct EscKey {
  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

// The clickable surface of a tile or row, with its hover and recording tint.
framework::StatefulDiv recorder_button(ShortcutKind kind, const HotkeyShortcut& shortcut, bool active,
                                       Corners corners, ClickCallback on_click, framework::Window& window,
                                       framework::App& app);

// The outline of a rounded rectangle as dashes of `on` pixels with gaps of `off`.
framework::Path dashed_rounded_rect(framework::Bounds bounds, float radius, float on, float off);

}  // namespace tavrin::features::settings::shortcuts
