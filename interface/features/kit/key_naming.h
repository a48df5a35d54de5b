#pragma once
// The display names of a shortcut's keys: as key caps, or inside a sentence.

#include <string>
#include <vector>

#include "core/shortcut.h"

namespace tavrin::features::settings::shortcuts::keys {

struct KeyNaming {
  // One text per key cap: the modifiers in set order (fn left out), then the key.
  static std::vector<std::string> components(const tavrin_core::shortcut::HotkeyShortcut& shortcut);
  // The components joined by single spaces ("Alt Space", "Right Ctrl").
  static std::string spoken(const tavrin_core::shortcut::HotkeyShortcut& shortcut);
  // The labels of the held modifiers, in the order control, alt, shift,
  // platform ("Ctrl", "Alt", "Shift", "Super").
  static std::vector<std::string> held_keys(bool control, bool alt, bool shift, bool platform);
};

}  // namespace tavrin::features::settings::shortcuts::keys
