#pragma once
// The display names of a shortcut's keys: as key caps, or inside a sentence.
// A key that prints a character is named by what it shows under the
// keyboard layout in use; without a layout, by the US layout's name.

#include <string>
#include <vector>

#include "core/shortcut.h"
#include "interface/framework/keyboard_layout.h"

namespace tavrin::features::settings::shortcuts::keys {

struct KeyNaming {
  // One text per key cap: the modifiers in set order (fn left out), then the key.
  static std::vector<std::string> components(const tavrin_core::shortcut::HotkeyShortcut& shortcut,
                                             const framework::KeyboardLayout* layout);
  // The components joined by single spaces ("Alt Space", "Right Ctrl").
  static std::string spoken(const tavrin_core::shortcut::HotkeyShortcut& shortcut,
                            const framework::KeyboardLayout* layout);
  // The labels of the held modifiers, in the order control, alt, shift,
  // platform ("Ctrl", "Alt", "Shift", "Super").
  static std::vector<std::string> held_keys(bool control, bool alt, bool shift, bool platform);
};

}  // namespace tavrin::features::settings::shortcuts::keys
